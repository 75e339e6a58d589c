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
    add_integration_methods(table);
    if (test_hooks) add_debug_methods(table);
    return table;
}

}  // namespace quorvel::fax_sidecar
