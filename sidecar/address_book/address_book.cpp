#include "address_book/address_book.h"

#include <array>
#include <charconv>
#include <map>
#include <set>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "util/sqlite_store.h"
#include "util/text.h"

namespace quorvel::fax_sidecar {

namespace {

// Run on each open, so each statement must tolerate what already exists; a column added here does
// not reach a table created earlier. AUTOINCREMENT keeps the id of a deleted contact from being
// given to a new one. The key of contact_groups allows a group once per contact.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS contacts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL DEFAULT '',
    fax TEXT NOT NULL DEFAULT '',
    fax_key TEXT NOT NULL DEFAULT '',
    company TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    custom_cover_sheet INTEGER NOT NULL DEFAULT 0,
    custom_cover_sheet_attn TEXT NOT NULL DEFAULT '',
    custom_cover_sheet_note TEXT NOT NULL DEFAULT '',
    extra TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS contacts_fax_key ON contacts (fax_key);
CREATE TABLE IF NOT EXISTS contact_groups (
    contact_id INTEGER NOT NULL REFERENCES contacts (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (contact_id, name)
);
CREATE INDEX IF NOT EXISTS contact_groups_name ON contact_groups (name);
)sql";

// row_record and append_contact read these columns by position, from 0 for id to 8 for extra, so a
// change of order or a new column must be made in both of them too.
constexpr const char* kColumns =
    "id, name, fax, company, notes, custom_cover_sheet, custom_cover_sheet_attn, "
    "custom_cover_sheet_note, extra";

// Accepts a positive number that fills the whole trimmed text: " 12 " gives 12, while "12a", "+5",
// "0", "-3", an empty text and a number too large for 64 bits give nothing.
std::optional<std::int64_t> parse_id(std::string_view text) {
    text = trim_view(text);
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
    return id;
}

// Reads the current row of a kColumns query. The id in column 0 and the groups, which live in
// their own table, are left to the caller.
ContactRecord row_record(SQLite::Statement& q) {
    ContactRecord r;
    r.name = q.getColumn(1).getString();
    r.fax = q.getColumn(2).getString();
    r.company = q.getColumn(3).getString();
    r.notes = q.getColumn(4).getString();
    r.custom_cover_sheet = q.getColumn(5).getInt() != 0;
    r.custom_cover_sheet_attn = q.getColumn(6).getString();
    r.custom_cover_sheet_note = q.getColumn(7).getString();
    const char* extra_text = q.getColumn(8).getText();
    // The default "{}" is the common case and skips the parser. With false as its last argument
    // the parser returns a discarded value instead of throwing, so unreadable text leaves r.extra
    // as it was and the rest of the contact still loads.
    if (std::string_view(extra_text) != "{}") {
        Json extra = Json::parse(extra_text, nullptr, false);
        if (extra.is_object()) r.extra = std::move(extra);
    }
    return r;
}

// Fills placeholders 1 to 9, in the order that both insert() and update() list their columns.
// fax_key is computed here from fax, so the two cannot drift apart whichever statement writes
// them.
void bind_record(SQLite::Statement& q, const ContactRecord& r) {
    q.bind(1, r.name);
    q.bind(2, r.fax);
    q.bind(3, fax_lookup_digits(r.fax));
    q.bind(4, r.company);
    q.bind(5, r.notes);
    q.bind(6, r.custom_cover_sheet ? 1 : 0);
    q.bind(7, r.custom_cover_sheet_attn);
    q.bind(8, r.custom_cover_sheet_note);
    q.bind(9, json_text(r.extra));
}

// Two contacts count as the same for import() when their names match without regard to ASCII case
// and outer blanks and their numbers have the same lookup digits. The separator keeps name and
// digits apart: "ann1" with "2" and "ann" with "12" would otherwise give one key.
std::string same_contact_key(const ContactRecord& r) {
    return ascii_lower(trim_view(r.name)) + '\x1f' + fax_lookup_digits(r.fax);
}

}  // namespace

tl::expected<std::unique_ptr<AddressBook>, std::string> AddressBook::open(
    const std::filesystem::path& file, std::chrono::milliseconds open_wait) {
    prepare_private_store_file(file);
    try {
        auto db = std::make_unique<SQLite::Database>(
            file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX);
        set_busy_wait(*db, open_wait);
        db->exec("PRAGMA journal_mode = WAL");
        db->exec("PRAGMA foreign_keys = ON");
        db->exec(kSchema);
        set_busy_wait(*db, kStoreBusyWait);
        return std::unique_ptr<AddressBook>(new AddressBook(std::move(db)));
    } catch (const SQLite::Exception& e) {
        return tl::unexpected(
            fmt::format("cannot open the address book {}: {}", file.string(), e.what()));
    }
}

Json AddressBook::contacts() {
    std::lock_guard guard(lock_);
    // The groups of all contacts are read in one go and matched by id below, so the list costs two
    // queries however many contacts there are.
    std::map<std::int64_t, std::vector<std::string>> groups;
    SQLite::Statement g(
        *db_, "SELECT contact_id, name FROM contact_groups ORDER BY contact_id, position");
    while (g.executeStep()) groups[g.getColumn(0).getInt64()].push_back(g.getColumn(1).getString());

    Json out = Json::array();
    // NOCASE folds only ASCII letters, and the id settles the order of contacts with equal names.
    SQLite::Statement q(
        *db_, fmt::format("SELECT {} FROM contacts ORDER BY name COLLATE NOCASE, id", kColumns));
    while (q.executeStep()) {
        std::int64_t id = q.getColumn(0).getInt64();
        ContactRecord r = row_record(q);
        if (auto it = groups.find(id); it != groups.end()) r.groups = std::move(it->second);
        out.push_back(contact_json(std::move(r), id));
    }
    return out;
}

namespace {

// The stored columns as members of a contact, in ascending key order.
constexpr std::array<std::string_view, 9> kColumnMembers = {"company",
                                                            "custom_cover_sheet",
                                                            "custom_cover_sheet_attn",
                                                            "custom_cover_sheet_note",
                                                            "fax",
                                                            "groups",
                                                            "id",
                                                            "name",
                                                            "notes"};

// The view points into memory owned by SQLite and holds until the statement steps or is reset, so
// it must be used before the next row. The explicit length also keeps text that contains a zero
// byte whole.
std::string_view column_text(SQLite::Statement& q, int column) {
    const SQLite::Column c = q.getColumn(column);
    const char* text = c.getText();  // before the length, as SQLite asks
    return {text, static_cast<std::size_t>(c.getBytes())};
}

// One contact's object as contact_json() would hold it: the members the book has no column for
// merged in key order, the columns taking the place of extra members of the same name.
void append_contact(std::string& out, SQLite::Statement& q, std::int64_t id,
                    const std::vector<std::string>* groups) {
    Json extra;
    if (const std::string_view text = column_text(q, 8); text != "{}") {
        extra = Json::parse(text, nullptr, false);
    }
    const Json::object_t no_extra;
    // Both branches are const lvalues of one type, so the reference binds without copying the map.
    // It points into extra or no_extra, which therefore have to stay alive to the end of the
    // function.
    const Json::object_t& members =
        extra.is_object() ? extra.get_ref<const Json::object_t&>() : no_extra;
    auto write_column = [&](std::size_t member) {
        // The case numbers are positions in kColumnMembers, while the numbers passed to
        // column_text are positions in kColumns; a new member shifts the cases after it.
        switch (member) {
            case 0:
                append_json_string(out, column_text(q, 3));
                break;
            case 1:
                out += q.getColumn(5).getInt() != 0 ? "true" : "false";
                break;
            case 2:
                append_json_string(out, column_text(q, 6));
                break;
            case 3:
                append_json_string(out, column_text(q, 7));
                break;
            case 4:
                append_json_string(out, column_text(q, 2));
                break;
            case 5: {
                out += '[';
                if (groups != nullptr) {
                    for (std::size_t i = 0; i < groups->size(); ++i) {
                        if (i > 0) out += ',';
                        append_json_string(out, (*groups)[i]);
                    }
                }
                out += ']';
                break;
            }
            case 6:
                // Written as a string, the form in which add() returns an id and parse_id() reads
                // it back.
                append_json_string(out, std::to_string(id));
                break;
            case 7:
                append_json_string(out, column_text(q, 1));
                break;
            default:
                append_json_string(out, column_text(q, 4));
                break;
        }
    };
    bool first = true;
    auto key = [&](std::string_view name) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, name);
        out += ':';
    };
    out += '{';
    auto it = members.begin();
    // Merges two sorted sequences. With extra members "email" and "zip", "email" is written just
    // before the column "fax", and "zip" follows "notes" in the loop after this one.
    for (std::size_t m = 0; m < kColumnMembers.size(); ++m) {
        for (; it != members.end() && std::string_view(it->first) < kColumnMembers[m]; ++it) {
            key(it->first);
            append_json_text(out, it->second);
        }
        // An extra member with a column's name is stepped over, so the column's value wins and the
        // key appears once.
        if (it != members.end() && it->first == kColumnMembers[m]) ++it;
        key(kColumnMembers[m]);
        write_column(m);
    }
    for (; it != members.end(); ++it) {
        key(it->first);
        append_json_text(out, it->second);
    }
    out += '}';
}

}  // namespace

// Gives the list that contacts() gives, but writes each row straight into the text without
// building a Json value for the whole contact. It appends, so a caller can put its own envelope
// around the array.
void AddressBook::append_contacts_json(std::string& out) {
    std::lock_guard guard(lock_);
    std::map<std::int64_t, std::vector<std::string>> groups;
    SQLite::Statement g(
        *db_, "SELECT contact_id, name FROM contact_groups ORDER BY contact_id, position");
    while (g.executeStep()) groups[g.getColumn(0).getInt64()].push_back(g.getColumn(1).getString());

    SQLite::Statement q(
        *db_, fmt::format("SELECT {} FROM contacts ORDER BY name COLLATE NOCASE, id", kColumns));
    out += '[';
    bool first = true;
    while (q.executeStep()) {
        if (!first) out += ',';
        first = false;
        const std::int64_t id = q.getColumn(0).getInt64();
        auto it = groups.find(id);
        // A contact without groups has no entry in the map; the null pointer makes append_contact
        // write an empty array.
        append_contact(out, q, id, it == groups.end() ? nullptr : &it->second);
    }
    out += ']';
}

std::optional<ContactRecord> AddressBook::load(std::int64_t id) {
    SQLite::Statement q(*db_, fmt::format("SELECT {} FROM contacts WHERE id = ?", kColumns));
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    ContactRecord r = row_record(q);
    SQLite::Statement g(*db_,
                        "SELECT name FROM contact_groups WHERE contact_id = ? ORDER BY position");
    g.bind(1, id);
    while (g.executeStep()) r.groups.push_back(g.getColumn(0).getString());
    return r;
}

// Replaces the whole list and numbers it from 0. The names must be distinct, or the table's key
// rejects the second one, and the caller's transaction is what brings the old rows back if an
// insert fails.
void AddressBook::store_groups(std::int64_t id, const std::vector<std::string>& groups) {
    SQLite::Statement del(*db_, "DELETE FROM contact_groups WHERE contact_id = ?");
    del.bind(1, id);
    del.exec();
    SQLite::Statement ins(
        *db_, "INSERT INTO contact_groups (contact_id, position, name) VALUES (?, ?, ?)");
    int position = 0;
    for (const auto& name : groups) {
        ins.bind(1, id);
        ins.bind(2, position++);
        ins.bind(3, name);
        ins.exec();
        // A statement that has run must be reset before it can take the next values and run again.
        ins.reset();
    }
}

std::int64_t AddressBook::insert(const ContactRecord& r) {
    SQLite::Statement q(
        *db_,
        "INSERT INTO contacts (name, fax, fax_key, company, notes, custom_cover_sheet, "
        "custom_cover_sheet_attn, custom_cover_sheet_note, extra) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bind_record(q, r);
    q.exec();
    // Read before store_groups, whose own inserts would replace the last row id with one from
    // contact_groups.
    std::int64_t id = db_->getLastInsertRowid();
    store_groups(id, r.groups);
    return id;
}

tl::expected<std::string, std::string> AddressBook::add(const Json& fields) {
    ContactRecord r;
    // The fields are checked before the lock is taken, so refused input neither waits for the
    // database nor changes it.
    if (auto ok = apply_contact_fields(r, fields); !ok) return tl::unexpected(ok.error());
    if (is_empty_contact(r))
        return tl::unexpected(std::string("a contact needs a name or a fax number"));
    std::lock_guard guard(lock_);
    // Rolls back when it goes out of scope without a commit, so a failure while storing the groups
    // does not leave a contact without them.
    SQLite::Transaction tx(*db_);
    std::int64_t id = insert(r);
    tx.commit();
    return std::to_string(id);
}

tl::expected<void, std::string> AddressBook::update(std::string_view id_text, const Json& fields) {
    auto id = parse_id(id_text);
    if (!id) return tl::unexpected(fmt::format("no contact with id {}", id_text));
    std::lock_guard guard(lock_);
    SQLite::Transaction tx(*db_);
    // The new fields are applied on top of the stored contact, because the statement below writes
    // all the columns back. Reading and writing under one lock keeps another thread's update from
    // falling in between. The early returns below roll back.
    auto r = load(*id);
    if (!r) return tl::unexpected(fmt::format("no contact with id {}", id_text));
    if (auto ok = apply_contact_fields(*r, fields); !ok) return tl::unexpected(ok.error());
    SQLite::Statement q(
        *db_,
        "UPDATE contacts SET name = ?, fax = ?, fax_key = ?, company = ?, notes = ?, "
        "custom_cover_sheet = ?, custom_cover_sheet_attn = ?, "
        "custom_cover_sheet_note = ?, extra = ? WHERE id = ?");
    bind_record(q, *r);
    q.bind(10, *id);
    q.exec();
    // The group rows are rewritten only when the request names groups; otherwise they stay
    // untouched.
    if (fields.contains("groups")) store_groups(*id, r->groups);
    tx.commit();
    return {};
}

tl::expected<void, std::string> AddressBook::remove(std::string_view id_text) {
    auto id = parse_id(id_text);
    if (!id) return tl::unexpected(fmt::format("no contact with id {}", id_text));
    std::lock_guard guard(lock_);
    SQLite::Statement q(*db_, "DELETE FROM contacts WHERE id = ?");
    q.bind(1, *id);
    // The count covers rows of contacts alone, not the group rows removed by the cascade, so 0
    // means that the id does not exist.
    if (q.exec() == 0) return tl::unexpected(fmt::format("no contact with id {}", id_text));
    return {};
}

// Removes contacts whose name and fax are both blank after trimming, even if they have a company
// or notes. The ids are collected first, so the table does not change under the query that reads
// it.
int AddressBook::cleanup_empty() {
    std::lock_guard guard(lock_);
    SQLite::Transaction tx(*db_);
    std::vector<std::int64_t> empty;
    SQLite::Statement q(*db_, "SELECT id, name, fax FROM contacts");
    while (q.executeStep()) {
        if (trim_view(q.getColumn(1).getString()).empty() &&
            trim_view(q.getColumn(2).getString()).empty()) {
            empty.push_back(q.getColumn(0).getInt64());
        }
    }
    SQLite::Statement del(*db_, "DELETE FROM contacts WHERE id = ?");
    for (auto id : empty) {
        del.bind(1, id);
        del.exec();
        del.reset();
    }
    tx.commit();
    return static_cast<int>(empty.size());
}

// A plain UPDATE would break the table's key for a contact already in the new group, so each
// member's list is rebuilt. Renaming A to B in A, B, C gives B, B, C, which goes through
// normalise_groups before it is stored. Returns how many contacts were in the old group.
int AddressBook::rename_group(const std::string& old_name, const std::string& new_name) {
    if (old_name == new_name) return 0;
    std::lock_guard guard(lock_);
    SQLite::Transaction tx(*db_);
    std::vector<std::int64_t> members;
    SQLite::Statement q(*db_, "SELECT contact_id FROM contact_groups WHERE name = ?");
    q.bind(1, old_name);
    while (q.executeStep()) members.push_back(q.getColumn(0).getInt64());
    for (auto id : members) {
        std::vector<std::string> groups;
        SQLite::Statement g(
            *db_, "SELECT name FROM contact_groups WHERE contact_id = ? ORDER BY position");
        g.bind(1, id);
        while (g.executeStep()) {
            std::string name = g.getColumn(0).getString();
            groups.push_back(name == old_name ? new_name : name);
        }
        store_groups(id, normalise_groups(groups));
    }
    tx.commit();
    return static_cast<int>(members.size());
}

// Returns how many contacts lost the group, as each can hold it once. The positions of the others
// are not closed up: removing the middle one of 0, 1, 2 leaves 0 and 2, which still sort
// correctly.
int AddressBook::delete_group(const std::string& name) {
    std::lock_guard guard(lock_);
    SQLite::Statement q(*db_, "DELETE FROM contact_groups WHERE name = ?");
    q.bind(1, name);
    return q.exec();
}

tl::expected<ImportOutcome, std::string> AddressBook::import(const std::vector<Json>& records) {
    std::vector<ContactRecord> parsed;
    for (size_t i = 0; i < records.size(); ++i) {
        ContactRecord r;
        if (auto ok = apply_contact_fields(r, records[i]); !ok) {
            return tl::unexpected(fmt::format("contact {}: {}", i + 1, ok.error()));
        }
        parsed.push_back(std::move(r));
    }
    std::lock_guard guard(lock_);
    SQLite::Transaction tx(*db_);
    std::set<std::string> present;
    SQLite::Statement q(*db_, "SELECT name, fax FROM contacts");
    while (q.executeStep()) {
        ContactRecord r;
        r.name = q.getColumn(0).getString();
        r.fax = q.getColumn(1).getString();
        present.insert(same_contact_key(r));
    }
    ImportOutcome outcome;
    for (const auto& r : parsed) {
        if (is_empty_contact(r)) {
            ++outcome.skipped;
            continue;
        }
        if (!present.insert(same_contact_key(r)).second) {
            ++outcome.skipped;
            ++outcome.already_present;
            continue;
        }
        insert(r);
        ++outcome.added;
    }
    tx.commit();
    return outcome;
}

Json AddressBook::enrich(const std::vector<std::string>& phones) {
    std::map<std::string, std::string> key_of;  // phone as sent -> lookup digits
    std::set<std::string> keys;
    for (const auto& phone : phones) {
        std::string key = fax_lookup_digits(phone);
        key_of[phone] = key;
        // A phone without a key is not looked up, since an empty key would match the contacts that
        // have no fax number.
        if (!key.empty()) keys.insert(key);
    }
    std::map<std::string, Json> found;  // lookup digits -> entry of the oldest matching contact
    {
        std::lock_guard guard(lock_);
        // Keeps the number of placeholders in one statement well below SQLite's limit; 450 keys
        // become queries of 200, 200 and 50.
        constexpr size_t kChunk = 200;
        std::vector<std::string> all(keys.begin(), keys.end());
        for (size_t start = 0; start < all.size(); start += kChunk) {
            size_t n = std::min(kChunk, all.size() - start);
            std::string marks;
            for (size_t i = 0; i < n; ++i) marks += i == 0 ? "?" : ", ?";
            SQLite::Statement q(*db_, fmt::format("SELECT id, name, company, fax_key FROM contacts "
                                                  "WHERE fax_key IN ({}) ORDER BY id",
                                                  marks));
            for (size_t i = 0; i < n; ++i) q.bind(static_cast<int>(i + 1), all[start + i]);
            while (q.executeStep()) {
                // emplace keeps the first entry for a key, and the rows come in id order, so the
                // lowest id wins when contacts share a number. The keys are distinct, so no key is
                // split over two chunks.
                found.emplace(q.getColumn(3).getString(),
                              Json{{"contactId", std::to_string(q.getColumn(0).getInt64())},
                                   {"contactName", q.getColumn(1).getString()},
                                   {"contactCompany", q.getColumn(2).getString()},
                                   {"source", "address_book"}});
            }
        }
    }
    Json out = Json::object();
    // The answer is keyed by the phone as it was sent, so several spellings of one number each get
    // an entry, and a phone sent twice gets one. A phone with an empty key finds nothing and gets
    // the source "none".
    for (const auto& [phone, key] : key_of) {
        auto it = found.find(key);
        out[phone] = it != found.end() ? it->second : Json{{"source", "none"}};
    }
    return out;
}

}  // namespace quorvel::fax_sidecar
