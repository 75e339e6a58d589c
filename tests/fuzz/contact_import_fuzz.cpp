// The contact import on any file: a CSV export (any encoding, delimiter and quoting) or a JSON
// contacts file, read and imported into an address book as import_contacts does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "address_book/address_book.h"
#include "address_book/contact_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    using namespace quorvel::fax_sidecar;
    if (size == 0) return 0;
    // The first byte picks the file kind, as the file's name does for the method.
    const bool csv = data[0] & 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<Json> records;
    if (csv) {
        auto preview = preview_contacts_csv(csv_text_as_utf8(bytes));
        if (!preview) return 0;
        records = preview->valid;
    } else {
        Json doc = Json::parse(bytes, nullptr, false);
        if (doc.is_object()) doc = doc.value("contacts", Json());
        if (!doc.is_array()) return 0;
        records.assign(doc.begin(), doc.end());
    }
    auto book = AddressBook::open(":memory:");
    if (!book) return 0;
    if ((*book)->import(records)) {
        (void)contacts_csv((*book)->contacts());
        // get_contacts writes the rows straight; it must be the text of the list's value.
        std::string written;
        (*book)->append_contacts_json(written);
        if (written != json_text((*book)->contacts())) std::abort();
    }
    return 0;
}
