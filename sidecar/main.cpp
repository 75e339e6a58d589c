// fax-sidecar: started by the Quorvel core, answers its requests on standard input and output.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "address_book/address_book.h"
#include "common/version.h"
#include "config/config_paths.h"
#include "cover/cover_config.h"
#include "documents/page_documents.h"
#include "fax_service/fax_service_client.h"
#include "integrations/computer_rx_watcher.h"
#include "integrations/liberty_listener.h"
#include "integrations/liberty_requests.h"
#include "logging/log_tail.h"
#include "logging/sidecar_log.h"
#include "methods/method_table.h"
#include "platform/data_protection.h"
#include "receiver/fax_receiver.h"
#include "receiver/receive_ledger.h"
#include "scan/scan_service.h"
#include "scan/scanner.h"
#include "send/outbox_store.h"
#include "send/send_service.h"
#include "server/core_client.h"
#include "server/line_writer.h"
#include "server/method_context.h"
#include "server/protocol_server.h"
#include "settings/scanner_preference.h"
#include "settings/sidecar_config.h"
#include "settings/sidecar_paths.h"
#include "system/file_opener.h"
#include "system/file_printer.h"
#include "system/print_dialog.h"
#include "util/atomic_file.h"
#include "util/save_journal.h"

using namespace quorvel::fax_sidecar;

namespace {

// Builds the whole process in one function and then serves requests until the server's run ends.
// The protocol descriptors are taken first, then the log, the configuration and the stores, then
// the services that use them; MethodContext gathers plain pointers to all of these and is what the
// request handlers work with. A store that fails to open is logged and leaves its pointer null, so
// the process runs on without that feature. Locals are destroyed in reverse order, so the order of
// declarations in main is also the order of lifetimes.
constexpr std::string_view kTarget = "fax_sidecar::main";
constexpr size_t kWorkerThreads = 16;

struct ProtocolFds {
    int in = -1;
    int out = -1;
};

// Takes the protocol channel away from fds 0 and 1: the protocol gets private close-on-exec
// copies, fd 0 becomes /dev/null and fd 1 a copy of standard error. A library that prints, or a
// program we launch, can then neither corrupt our output nor read the core's requests.
ProtocolFds claim_protocol_fds() {
    ProtocolFds fds;
    // The 3 asks for the lowest free descriptor from 3 up, so neither copy can land on 0, 1 or 2,
    // which are redirected below. Both copies must exist before that happens, or the channel to
    // the core would be lost.
    fds.in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    fds.out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return fds;
}

bool env_flag(const char* name) {
    // Exactly "1" turns a flag on; unset, empty, "true" and "01" all read as off.
    const char* v = std::getenv(name);
    return v != nullptr && std::string_view(v) == "1";
}

}  // namespace

int main() {
    // glibc gives each thread that allocates its own arena and keeps what is freed there: with
    // sixteen workers each reading a large PDF in turn, the process grows by the size of a
    // document per worker and never shrinks. Two arenas are plenty for a process whose workers
    // mostly wait, and big documents are handed back after each send (see the send methods).
    mallopt(M_ARENA_MAX, 2);
    std::signal(SIGPIPE, SIG_IGN);
    ProtocolFds fds = claim_protocol_fds();
    if (fds.in < 0 || fds.out < 0) {
        std::fprintf(stderr, "fax-sidecar: cannot take over standard input/output: %s\n",
                     std::strerror(errno));
        return 2;
    }
    const bool test_hooks = env_flag("FAX_SIDECAR_TEST_HOOKS");

    SidecarPaths paths = SidecarPaths::from_environment();
    slog::LogOptions log_options{paths.log_file};
    if (const char* max = std::getenv("FAX_SIDECAR_LOG_MAX_BYTES"); test_hooks && max != nullptr) {
        log_options.max_bytes = std::strtoull(max, nullptr, 10);
    }
    slog::start_log(log_options);

    auto config = SidecarConfig::load();
    // The same key as the core's: beside the Global file the core uses too.
    quorvel::set_machine_key_path(quorvel::machine_key_beside(config->global().path()));
    slog::set_level(slog::parse_level(config->logging_level()));
    slog::info(kTarget, "===== fax-sidecar {} starting (pid {}) =====", QUORVEL_VERSION,
               ::getpid());
    slog::info(kTarget, "data folder {}", paths.data_dir.string());
    for (const auto& folder :
         {paths.data_dir, paths.temp_dir(), paths.autostart_dir, paths.save_journal_dir()}) {
        if (int n = remove_leftover_temp_files(folder); n > 0) {
            slog::info(kTarget, "removed {} unfinished save(s) in {}", n, folder.string());
        }
    }
    if (int n = remove_recorded_leftovers(paths.save_journal_dir()); n > 0) {
        slog::info(kTarget, "removed {} file(s) of downloads cut short", n);
    }
    if (test_hooks) slog::warn(kTarget, "test hooks are enabled");
    // No attachment, watched document or file the page names may be one of these.
    set_process_own_files(own_files(&paths, config.get()));

    LineWriter writer(fds.out);
    CoreClient core(writer);
    LogTailReader log_tail(paths.log_file);
    auto opener = FileOpener::create(test_hooks);
    CoverConfigStore cover(paths.cover_config_file());
    Reopenable<AddressBook> address_book([&paths](std::chrono::milliseconds wait) {
        return AddressBook::open(paths.address_book_file(), wait);
    });

    auto printer = FilePrinter::create(test_hooks);
    auto print_dialog = PrintDialog::create();
    FaxServiceClient fax_service(core, *config);
    Reopenable<ReceiveLedger> ledger(
        [&paths, &config](std::chrono::milliseconds wait)
            -> tl::expected<std::unique_ptr<ReceiveLedger>, std::string> {
            auto opened = ReceiveLedger::open(paths.received_ledger_file(), wait);
            if (opened) (*opened)->recover(config->save_path());
            return opened;
        });

    MethodContext ctx;
    ctx.config = config.get();
    ctx.paths = &paths;
    ctx.core = &core;
    ctx.writer = &writer;
    ctx.log_tail = &log_tail;
    ctx.opener = opener.get();
    ctx.cover = &cover;
    ctx.address_book = &address_book;
    ctx.test_hooks = test_hooks;
    if (const char* ms = std::getenv("FAX_SIDECAR_CALL_BUDGET_MS"); test_hooks && ms != nullptr) {
        ctx.call_budget = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
    }
    ctx.printer = printer.get();
    ctx.print_dialog = print_dialog.get();
    ctx.fax_service = &fax_service;

    // Without its ledger the receiver could save a fax twice: a pass that cannot open it saves
    // nothing.
    ReceiverDeps deps;
    deps.config = config.get();
    deps.service = &fax_service;
    deps.ledger = &ledger;
    deps.printer = printer.get();
    deps.emit = [&ctx](std::string_view name, const quorvel::Json& data) {
        ctx.emit_event(name, data);
    };
    deps.clock = quorvel::SystemClock::shared();
    auto receiver = std::make_unique<FaxReceiver>(std::move(deps));
    ctx.receiver = receiver.get();

    TempFiles temp_files(paths.temp_dir());
    ctx.temp = &temp_files;
    Reopenable<SendService> sender([&](std::chrono::milliseconds wait)
                                       -> tl::expected<std::unique_ptr<SendService>, std::string> {
        auto opened = SendService::open(
            paths.outbox_file(), wait, temp_files, cover, fax_service,
            [&ctx](std::string_view name, const quorvel::Json& data) {
                ctx.emit_event(name, data);
            },
            quorvel::SystemClock::shared());
        // Only with the outbox read: it names the files still in use.
        if (opened) (*opened)->sweep_temp(std::chrono::hours(24));
        return opened;
    });
    ctx.sender = &sender;
    // Opened now when they are free, so jobs cut off by the last stop go on at once; a store
    // another process holds is opened when it is next needed instead of holding up the start.
    auto opened_now = [](std::string_view what, const auto& opened) {
        if (!opened) {
            slog::warn(kTarget, "{}; trying again when the {} is needed", opened.error(), what);
        }
    };
    opened_now("address book", address_book.get(std::chrono::milliseconds(0)));
    opened_now("outbox", sender.get(std::chrono::milliseconds(0)));
    opened_now("received-fax ledger", ledger.get(std::chrono::milliseconds(0)));

    auto scanner = Scanner::create_sane();
    ScannerPreferenceStore scanner_preference(paths.scanner_preference_file());
    ScanService scanning(
        *scanner, temp_files, scanner_preference,
        [&ctx](std::string_view name, const quorvel::Json& data) { ctx.emit_event(name, data); },
        quorvel::SystemClock::shared());
    ctx.scanning = &scanning;
    ctx.scanner_preference = &scanner_preference;

    ComputerRxDeps crx_deps;
    crx_deps.config = config.get();
    crx_deps.queue = [&sender](const OutboxJob& job) -> tl::expected<void, std::string> {
        auto s = sender.get();
        if (!s) return tl::unexpected(s.error());
        return (*s)->queue_job(job);
    };
    crx_deps.temp = &temp_files;
    crx_deps.emit = [&ctx](std::string_view name, const quorvel::Json& data) {
        ctx.emit_event(name, data);
    };
    crx_deps.clock = quorvel::SystemClock::shared();
    ComputerRxWatcher crx(std::move(crx_deps));
    ctx.crx = &crx;
    LibertyRequests liberty_requests(*config, &sender, &temp_files, quorvel::SystemClock::shared());
    LibertyListener liberty(liberty_requests);
    ctx.liberty_requests = &liberty_requests;
    ctx.liberty = &liberty;
    apply_integration_settings(ctx);
    crx.start();

    MethodRegistry table = build_method_table(test_hooks);
    bool finished;
    {
        ProtocolServer server(fds.in, table, ctx, kWorkerThreads);
        finished = server.run(std::chrono::seconds(2));
        if (finished) finished = receiver->stop(std::chrono::seconds(2));
        if (finished) finished = scanning.stop(std::chrono::seconds(2));
        if (!finished) {
            slog::warn(kTarget, "requests still running at exit; leaving them");
            slog::stop_log();
            std::_Exit(0);
        }
    }
    slog::info(kTarget, "fax-sidecar stopped");
    slog::stop_log();
    return 0;
}
