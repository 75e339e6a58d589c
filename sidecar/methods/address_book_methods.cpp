// The address book's methods: contacts, groups, import and export, and the contact names shown
// beside the numbers of the fax history.
#include <filesystem>
#include <system_error>

#include "address_book/address_book.h"
#include "address_book/contact_csv.h"
#include "documents/bounded_reads.h"
#include "documents/outside_file.h"
#include "documents/page_documents.h"
#include "logging/sidecar_log.h"
#include "methods/method_table.h"
#include "methods/params.h"
#include "server/method_context.h"
#include "util/atomic_file.h"
#include "util/text.h"

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

namespace {

// Answers the page's address book requests: a handler checks its parameters, calls the AddressBook
// held by the context and turns the result into JSON, passing failures back as a MethodError.
// Methods that change the book are registered as writers under one shared key, and the others are
// not. A CSV file can be imported directly, or in two steps: the preview parses it without
// touching the book, and the page then sends the contacts back to be confirmed. Both ways end in
// the same import call on the book.
constexpr std::string_view kTarget = "fax_sidecar::address_book";
// 32 MiB, or 33,554,432 bytes. A file of exactly this size is still accepted, as the check refuses
// only larger ones.
constexpr std::uintmax_t kMaxImportBytes = 32 * 1024 * 1024;

// The quick methods (reads) do not wait for a book that another process holds while it opens.
tl::expected<AddressBook*, MethodError> book(MethodContext& ctx,
                                             std::chrono::milliseconds wait = kStoreBusyWait) {
    auto b = ctx.address_book->get(wait);
    if (!b) return fail("the address book is not available: {}", b.error());
    return *b;
}

tl::expected<AddressBook*, MethodError> book_now(MethodContext& ctx) {
    return book(ctx, std::chrono::milliseconds(0));
}

// The contact's id as the page sends it: a text, or a number from older callers.
tl::expected<std::string, MethodError> contact_id(const Json& p) {
    auto it = p.find("id");
    if (it == p.end() || it->is_null()) return fail("missing parameter: id");
    if (it->is_string()) return it->get<std::string>();
    // The number 42 becomes "42", the same id as the text form. A fraction, a boolean or a list is
    // refused, and so is 42.0, which JSON parsing stores as a floating-point value.
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    return fail("parameter id must be a text");
}

// A file the user chose in a dialog: an absolute local path.
tl::expected<fs::path, MethodError> user_file(const Json& p) {
    auto path = params::required_text(p, "path");
    if (!path) return tl::unexpected(path.error());
    fs::path f(*path);
    // "contacts.csv" and "~/contacts.csv" are both refused, since neither starts at the root.
    // Whether the file exists is not checked here, because an export may name a new one.
    if (path->empty() || !f.is_absolute()) return fail("not an absolute file path: {}", *path);
    return f;
}

// The chosen file is read as any outside file is: once, through the descriptor that was judged,
// on the bounded readers, so a FIFO, a hung share or a link to our own stores cannot hold a
// worker or hand out what is not the user's.
tl::expected<std::string, MethodError> read_import_file(const MethodContext& ctx,
                                                        const fs::path& file) {
    using Read = tl::expected<OutsideFile, OutsideRefusal>;
    auto read = outside_reads().run<Read>(
        [file, own = own_files(ctx)] { return read_outside_file(file, kMaxImportBytes, own); },
        kOutsideReadWait);
    if (!read) return fail("{} cannot be read: {}", file.string(), kNotAnswering);
    if (!*read) {
        const OutsideRefusal& why = read->error();
        switch (why.problem) {
            case OutsideProblem::TooLarge:
                return fail("{} is too large to import", file.string());
            case OutsideProblem::OwnFile:
                return fail("{} is one of Quorvel's own files", file.string());
            case OutsideProblem::NotPlainFile:
                return fail("cannot read {}: not a file", file.string());
            case OutsideProblem::Missing:
            case OutsideProblem::Unreadable:
                break;
        }
        if (why.detail.empty()) return fail("cannot read {}", file.string());
        return fail("cannot read {}: {}", file.string(), why.detail);
    }
    return std::move((*read)->bytes);
}

// Thousands of contacts: the answer is written straight from the rows.
TextMethodResult get_contacts(MethodContext& ctx, const Json&) {
    auto b = book_now(ctx);
    if (!b) return tl::unexpected(b.error());
    std::string out = R"({"contacts":)";
    (*b)->append_contacts_json(out);
    out += '}';
    return out;
}

MethodResult add_contact(MethodContext& ctx, const Json& p) {
    auto b = book(ctx);
    if (!b) return tl::unexpected(b.error());
    // The whole parameter object is handed over as the contact, so judging its fields is left to
    // the book. The id it assigns goes back to the page for later updates and deletes.
    auto id = (*b)->add(p);
    if (!id) return fail("{}", id.error());
    slog::info(kTarget, "contact {} added", *id);
    return Json{{"ok", true}, {"contact_id", *id}};
}

MethodResult update_contact(MethodContext& ctx, const Json& p) {
    auto b = book(ctx);
    if (!b) return tl::unexpected(b.error());
    auto id = contact_id(p);
    if (!id) return tl::unexpected(id.error());
    auto ok = (*b)->update(*id, p);
    if (!ok) return fail("{}", ok.error());
    return Json{{"ok", true}};
}

MethodResult delete_contact(MethodContext& ctx, const Json& p) {
    auto b = book(ctx);
    if (!b) return tl::unexpected(b.error());
    auto id = contact_id(p);
    if (!id) return tl::unexpected(id.error());
    auto ok = (*b)->remove(*id);
    if (!ok) return fail("{}", ok.error());
    slog::info(kTarget, "contact {} deleted", *id);
    return Json{{"ok", true}};
}

MethodResult cleanup_empty_contacts(MethodContext& ctx, const Json&) {
    auto b = book(ctx);
    if (!b) return tl::unexpected(b.error());
    int removed = (*b)->cleanup_empty();
    // Finding nothing to remove is a success with a count of 0, and it leaves no log record.
    if (removed > 0) slog::info(kTarget, "removed {} empty contact(s)", removed);
    return Json{{"ok", true}, {"removed", removed}};
}

// old_name/new_name, or the camel-case spellings of older page builds.
std::string group_param(const Json& p, const char* snake, const char* camel) {
    // The snake-case key is tried first, and a value that is blank or not a text counts as absent.
    // With old_name "  " and oldName " Clinics " the result is "Clinics". If neither key has a
    // usable value the result is empty, which rename_group refuses.
    for (const char* key : {snake, camel}) {
        auto it = p.find(key);
        if (it != p.end() && it->is_string() && !trim_view(it->get<std::string>()).empty()) {
            return trim(it->get<std::string>());
        }
    }
    return {};
}

MethodResult rename_group(MethodContext& ctx, const Json& p) {
    auto b = book(ctx);
    if (!b) return tl::unexpected(b.error());
    std::string old_name = group_param(p, "old_name", "oldName");
    std::string new_name = group_param(p, "new_name", "newName");
    if (old_name.empty() || new_name.empty()) return fail("a group name must not be empty");
    return Json{{"ok", true}, {"affected", (*b)->rename_group(old_name, new_name)}};
}

MethodResult delete_group(MethodContext& ctx, const Json& p) {
    auto b = book(ctx);
    if (!b) return tl::unexpected(b.error());
    auto name = params::required_text(p, "name");
    if (!name) return tl::unexpected(name.error());
    // A name of spaces alone would be empty once trimmed. Trimming also matches rename_group, so
    // both look a group up by the same form of its name.
    if (trim_view(*name).empty()) return fail("a group name must not be empty");
    return Json{{"ok", true}, {"affected", (*b)->delete_group(trim(*name))}};
}

MethodResult export_contacts(MethodContext& ctx, const Json& p) {
    auto b = book(ctx);
    if (!b) return tl::unexpected(b.error());
    auto file = user_file(p);
    if (!file) return tl::unexpected(file.error());
    // A copy of the contacts, so erasing ids below changes only what is written to the file, not
    // the book.
    Json contacts = (*b)->contacts();
    std::string content;
    if (ends_with_ci(file->string(), ".csv")) {
        content = contacts_csv(contacts);
    } else {
        // Ids are left out of the JSON form, so importing the file later brings none along.
        for (auto& c : contacts) c.erase("id");
        // The replace handler puts the Unicode replacement character where a text holds invalid
        // UTF-8; the default handler would throw and the export would fail over one bad contact.
        content = Json{{"format", "quorvel-contacts"}, {"version", 1}, {"contacts", contacts}}.dump(
            2, ' ', false, Json::error_handler_t::replace);
    }
    if (auto ok = write_file_atomically(*file, content); !ok) return fail("{}", ok.error());
    slog::info(kTarget, "exported {} contact(s) to {}", contacts.size(), file->string());
    return Json{{"ok", true}, {"count", contacts.size()}, {"path", file->string()}};
}

Json import_json(const ImportOutcome& o) {
    return Json{{"ok", true},
                {"count", o.added},
                {"skipped", o.skipped},
                {"already_present", o.already_present}};
}

MethodResult import_contacts(MethodContext& ctx, const Json& p) {
    auto b = book(ctx);
    if (!b) return tl::unexpected(b.error());
    auto file = user_file(p);
    if (!file) return tl::unexpected(file.error());
    auto text = read_import_file(ctx, *file);
    if (!text) return tl::unexpected(text.error());
    std::vector<Json> records;
    if (ends_with_ci(file->string(), ".csv")) {
        auto preview = preview_contacts_csv(csv_text_as_utf8(*text));
        if (!preview) return fail("{}", preview.error());
        records = preview->valid;
    } else {
        Json doc = Json::parse(*text, nullptr, false);
        if (doc.is_object()) doc = doc.value("contacts", Json());
        if (!doc.is_array()) return fail("{} is not a contacts file", file->string());
        records.assign(doc.begin(), doc.end());
    }
    auto outcome = (*b)->import(records);
    if (!outcome) return fail("{}", outcome.error());
    slog::info(kTarget, "imported {} contact(s) from {} ({} skipped)", outcome->added,
               file->string(), outcome->skipped);
    return import_json(*outcome);
}

MethodResult preview_csv_import(MethodContext& ctx, const Json& p) {
    auto file = user_file(p);
    if (!file) return tl::unexpected(file.error());
    auto text = read_import_file(ctx, *file);
    if (!text) return tl::unexpected(text.error());
    auto preview = preview_contacts_csv(csv_text_as_utf8(*text));
    if (!preview) return fail("{}", preview.error());
    Json skipped = Json::array();
    for (const auto& s : preview->skipped)
        skipped.push_back(Json{{"row", s.row}, {"reason", s.reason}});
    return Json{{"ok", true},
                {"valid_count", preview->valid.size()},
                {"skipped_count", preview->skipped.size()},
                {"skipped_rows", skipped},
                {"total_rows", preview->total_rows},
                {"columns_found", preview->columns_found},
                {"valid_contacts", preview->valid}};
}

MethodResult confirm_csv_import(MethodContext& ctx, const Json& p) {
    auto b = book(ctx);
    if (!b) return tl::unexpected(b.error());
    auto it = p.find("contacts");
    if (it == p.end() || !it->is_array()) return fail("parameter contacts must be a list");
    std::vector<Json> records;
    // Every entry is checked before the import is called, so one entry that is not an object
    // refuses the whole list with nothing added.
    for (const auto& c : *it) {
        if (!c.is_object()) return fail("parameter contacts must be a list of contacts");
        Json r = c;
        // Older previews named the number "phone".
        if (!r.contains("fax") && r.contains("phone")) {
            // Copied before the old key is erased. A record that already has "fax" does not get
            // here and keeps its "phone" as it is.
            r["fax"] = r["phone"];
            r.erase("phone");
        }
        records.push_back(std::move(r));
    }
    auto outcome = (*b)->import(records);
    if (!outcome) return fail("{}", outcome.error());
    slog::info(kTarget, "CSV import added {} contact(s) ({} skipped)", outcome->added,
               outcome->skipped);
    return import_json(*outcome);
}

MethodResult generate_csv_template(MethodContext&, const Json& p) {
    auto file = user_file(p);
    if (!file) return tl::unexpected(file.error());
    if (auto ok = write_file_atomically(*file, contacts_csv_template()); !ok)
        return fail("{}", ok.error());
    return Json{{"ok", true}, {"path", file->string()}};
}

MethodResult enrich_fax_contacts(MethodContext& ctx, const Json& p) {
    auto b = book_now(ctx);
    if (!b) return tl::unexpected(b.error());
    auto it = p.find("phones");
    if (it == p.end() || it->is_null()) return Json{{"enrichments", Json::object()}};
    if (!it->is_array()) return fail("parameter phones must be a list of texts");
    std::vector<std::string> phones;
    for (const auto& ph : *it) {
        if (ph.is_string()) phones.push_back(ph.get<std::string>());
    }
    return Json{{"enrichments", (*b)->enrich(phones)}};
}

}  // namespace

// export_contacts and generate_csv_template write files but leave the book unchanged, so they are
// registered with plain add.
void add_address_book_methods(MethodRegistry& table) {
    table.add_text("get_contacts", get_contacts);
    table.add_writer("address_book", "add_contact", add_contact);
    table.add_writer("address_book", "update_contact", update_contact);
    table.add_writer("address_book", "delete_contact", delete_contact);
    table.add_writer("address_book", "cleanup_empty_contacts", cleanup_empty_contacts);
    table.add_writer("address_book", "rename_group", rename_group);
    table.add_writer("address_book", "delete_group", delete_group);
    table.add("export_contacts", export_contacts);
    table.add_writer("address_book", "import_contacts", import_contacts);
    table.add("preview_csv_import", preview_csv_import);
    table.add_writer("address_book", "confirm_csv_import", confirm_csv_import);
    table.add("generate_csv_template", generate_csv_template);
    table.add("enrich_fax_contacts", enrich_fax_contacts);
}

}  // namespace quorvel::fax_sidecar
