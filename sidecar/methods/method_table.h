#pragma once
// Every method the sidecar answers, gathered from the area files.
#include "server/method_registry.h"

namespace quorvel::fax_sidecar {

// One line per area in method_table.cpp; each area keeps its methods in its own file.
void add_app_methods(MethodRegistry& table);           // version, configuration, log
void add_system_methods(MethodRegistry& table);        // printers, autostart, opening files
void add_address_book_methods(MethodRegistry& table);  // contacts and groups
void add_cover_methods(MethodRegistry& table);         // cover-sheet settings
void add_receiver_methods(MethodRegistry& table);      // the fax receiver
void add_send_methods(MethodRegistry& table);          // send plans, attachments, outbox
void add_document_methods(MethodRegistry& table);      // saving, printing, reading faxes
void add_integration_methods(MethodRegistry& table);   // Computer-Rx and LibertyRx
void add_debug_methods(MethodRegistry& table);  // debug.*, only with FAX_SIDECAR_TEST_HOOKS=1

MethodRegistry build_method_table(bool test_hooks);

// Starts or stops the LibertyRx listener as the settings say (at start and after a reload).
void apply_integration_settings(MethodContext& ctx);

}  // namespace quorvel::fax_sidecar
