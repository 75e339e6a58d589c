#pragma once
// The address book: contacts and the groups they list, in one SQLite file. Groups exist only
// through their members; companies are the contacts' `company` texts. Every statement is
// parameterised; one connection, used by one method at a time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <tl/expected.hpp>

#include "address_book/contact.h"
#include "common/json.h"
#include "util/sqlite_store.h"

namespace quorvel::fax_sidecar {

struct ImportOutcome {
    int added = 0;
    int skipped = 0;  // empty contacts, and contacts already in the book (same name and number)
    int already_present = 0;  // of the skipped: already in the book, or earlier in the import
};

class AddressBook {
  public:
    static tl::expected<std::unique_ptr<AddressBook>, std::string> open(
        const std::filesystem::path& file, std::chrono::milliseconds open_wait = kStoreBusyWait);

    // Every contact, ordered by name (ignoring letter case), then by age.
    Json contacts();
    // The same list appended to `out` as compact JSON text, exactly as json_text(contacts())
    // writes it, but straight from the rows: no value of thousands of contacts is built.
    void append_contacts_json(std::string& out);

    // The new contact's id. Fails when the fields are of the wrong type or both name and fax
    // number are blank.
    tl::expected<std::string, std::string> add(const Json& fields);
    // Merges the members given into the stored contact.
    tl::expected<void, std::string> update(std::string_view id, const Json& fields);
    tl::expected<void, std::string> remove(std::string_view id);
    int cleanup_empty();

    // How many contacts changed.
    int rename_group(const std::string& old_name, const std::string& new_name);
    int delete_group(const std::string& name);

    // Adds the records in one transaction; empty ones and ones already present are skipped.
    tl::expected<ImportOutcome, std::string> import(const std::vector<Json>& records);

    // {phone as sent: {contactName, contactCompany, contactId, source}}, or {source: "none"}.
    Json enrich(const std::vector<std::string>& phones);

  private:
    explicit AddressBook(std::unique_ptr<SQLite::Database> db) : db_(std::move(db)) {}

    std::optional<ContactRecord> load(std::int64_t id);
    void store_groups(std::int64_t id, const std::vector<std::string>& groups);
    std::int64_t insert(const ContactRecord& r);

    std::mutex lock_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace quorvel::fax_sidecar
