#include "methods/method_table.h"

namespace quorvel::fax_sidecar {

MethodRegistry build_method_table(bool test_hooks) {
    MethodRegistry table;
    add_app_methods(table);
    add_system_methods(table);
    add_address_book_methods(table);
    add_cover_methods(table);
    add_receiver_methods(table);
    add_send_methods(table);
    add_document_methods(table);
    add_scan_methods(table);
    add_integration_methods(table);
    if (test_hooks) add_debug_methods(table);
    // Answered from memory, the configuration or a local database: these stay fast however many
    // downloads, conversions or scans are running.
    table.mark_quick({"get_version", "reload_config", "read_log_tail", "get_cover_config",
                      "get_contacts", "enrich_fax_contacts", "generate_csv_template",
                      "get_receiver_status", "reset_poll_timer", "get_outbox_jobs",
                      "get_startup_enabled", "liberty_get_status", "detect_liberty_server",
                      "debug.log", "debug.release"});
    return table;
}

}  // namespace quorvel::fax_sidecar
