#pragma once
// What a method handler can reach. Built once in main; each area's service is owned there and
// lent here. A service over a store is opened when first needed and again after a failed open
// (its file was locked), and its methods answer with the reason while it cannot be opened.
#include <chrono>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "util/reopenable.h"

namespace quorvel::fax_sidecar {

class SidecarConfig;
struct SidecarPaths;
class CoreClient;
class LineWriter;
class LogTailReader;
class AddressBook;
class CoverConfigStore;
class FileOpener;
class FilePrinter;
class PrintDialog;
class FaxServiceClient;
class FaxReceiver;
class SendService;
class TempFiles;
class ScanService;
class ScannerPreferenceStore;
class ComputerRxWatcher;
class LibertyRequests;
class LibertyListener;

struct MethodContext {
    SidecarConfig* config = nullptr;
    const SidecarPaths* paths = nullptr;
    CoreClient* core = nullptr;
    LineWriter* writer = nullptr;
    LogTailReader* log_tail = nullptr;
    Reopenable<AddressBook>* address_book = nullptr;
    CoverConfigStore* cover = nullptr;
    FileOpener* opener = nullptr;
    FilePrinter* printer = nullptr;
    PrintDialog* print_dialog = nullptr;
    FaxServiceClient* fax_service = nullptr;
    FaxReceiver* receiver = nullptr;
    Reopenable<SendService>* sender = nullptr;
    TempFiles* temp = nullptr;  // files the sidecar makes and may delete again
    ScanService* scanning = nullptr;
    ScannerPreferenceStore* scanner_preference = nullptr;
    ComputerRxWatcher* crx = nullptr;
    LibertyRequests* liberty_requests = nullptr;
    LibertyListener* liberty = nullptr;
    bool test_hooks = false;  // FAX_SIDECAR_TEST_HOOKS=1: the debug.* methods exist
    // Test hooks only (FAX_SIDECAR_CALL_BUDGET_MS): what a page call may wait for the fax service,
    // instead of its share of the core's time-out.
    std::optional<std::chrono::milliseconds> call_budget;

    // Sends an event to the core, which relays it to the page under the same name.
    void emit_event(std::string_view name, const Json& data) const;
};

}  // namespace quorvel::fax_sidecar
