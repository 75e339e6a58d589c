// The address book through the real sidecar: stored contacts survive a restart, updates merge,
// groups live in their members, imports preview and skip what they should.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "address_book/address_book.h"
#include "sidecar_process.h"
#include "support/sandbox.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Contacts and exchanged files live in one temporary folder per test. Starting a second
// SidecarProcess on the same sandbox therefore amounts to a restart with the stored data in place.
class AddressBookTest : public ::testing::Test {
  protected:
    SidecarSandbox sandbox() const { return SidecarSandbox{dir_.path()}; }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
    static Json contacts(SidecarProcess& sc) { return sc.call("get_contacts")["contacts"]; }
    // Gives the first match in list order, or null when no contact bears the name.
    static Json by_name(const Json& list, const std::string& name) {
        for (const auto& c : list) {
            if (c["name"] == name) return c;
        }
        return Json();
    }
    // As a member it outlives the processes, which test bodies hold as locals, so the folder is
    // still there while they shut down.
    TempDir dir_;
};

// get_contacts writes its answer straight from the rows; it must be the very text the list's
// value gives, whatever the contacts hold.
TEST_F(AddressBookTest, TheListWrittenFromTheRowsIsTheTextOfTheListsValue) {
    auto book = std::move(*fax_sidecar::AddressBook::open(file("book.sqlite3")));
    // Picks values that a hand-written serializer gets wrong: quotes, control characters, an
    // invalid byte, nested values and keys that sort among the column names, such as email between
    // custom_cover_sheet_note and fax. The literal "\xc3\xb1" is split from "ame" because the a
    // would otherwise be read as a further hex digit.
    ASSERT_TRUE(book->import({
        Json{{"name", "Plain"}, {"fax", "(405) 555-0101"}},
        Json{{"name", "Dr. \"Q\" \\ Tab\there\x01"},
             {"fax", "4055550102"},
             {"company", "Cl\xc3\xadnica \xe2\x82\xac"},
             {"notes", "bad \xff byte"},
             {"groups", {"Referring", "Priorit\xc3\xa9"}},
             {"custom_cover_sheet", true},
             {"custom_cover_sheet_attn", "Attn"},
             {"custom_cover_sheet_note", "Note\n2"},
             // Members without a column, sorting before, between and after the columns.
             {"aaa", 1},
             {"email", "e@example.test"},
             {"fax_type", "office"},
             {"h", {{"x", {1, 2.5, nullptr}}}},
             {"zz", false},
             {"\xc3\xb1" "ame", "non-ASCII key"}},
        Json{{"name", "Zed"}, {"fax", ""}, {"groups", {"Priorit\xc3\xa9"}}, {"zz", "last"}},
    }));
    std::string text;
    book->append_contacts_json(text);
    EXPECT_EQ(text, json_text(book->contacts()));
    // Parsing guards against both texts being equal yet lacking the extra members. Index 0 is "Dr.
    // ...", since the list is ordered by name.
    const Json list = Json::parse(text);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["fax_type"], "office") << "the extra members are there to be merged";
    EXPECT_EQ(list[0]["h"]["x"][1], 2.5);
}

// The inner block ends the first process, so all checks after it see what was stored on disk and
// read by a second one.
TEST_F(AddressBookTest, ContactsSurviveARestartAndUpdatesMergeOnlyTheMembersGiven) {
    std::string id;
    {
        SidecarProcess sc(sandbox());
        auto added = sc.call("add_contact", {{"id", ""},
                                             {"name", "Dr. Rivera"},
                                             {"fax", "(405) 555-0101"},
                                             {"company", "Family Clinic"},
                                             {"notes", "front desk"},
                                             {"groups", {"Referring", " Referring ", ""}},
                                             {"custom_cover_sheet", true},
                                             {"custom_cover_sheet_attn", "Dr. R"},
                                             {"email", "r@example.test"}});
        // The new contact's id comes back as contact_id, not under the name id that requests use.
        id = added["contact_id"];
        EXPECT_FALSE(added.contains("id"));
        sc.call("add_contact", {{"name", "Acme Pharmacy"}, {"fax", "+1 918 555 0102"}});
        // Sends just the id and the groups. Name, fax, notes and extra members must stay, while
        // the groups list is replaced rather than added to.
        sc.call("update_contact", {{"id", id}, {"groups", {"Referring", "Priority"}}});
    }
    SidecarProcess sc(sandbox());
    Json list = contacts(sc);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Acme Pharmacy");  // ordered by name
    Json c = by_name(list, "Dr. Rivera");
    EXPECT_EQ(c["id"], id);
    EXPECT_EQ(c["fax"], "(405) 555-0101");
    EXPECT_EQ(c["company"], "Family Clinic");
    EXPECT_EQ(c["notes"], "front desk");
    EXPECT_EQ(c["groups"], (Json{"Referring", "Priority"}));
    EXPECT_EQ(c["custom_cover_sheet"], true);
    EXPECT_EQ(c["custom_cover_sheet_attn"], "Dr. R");
    EXPECT_EQ(c["email"], "r@example.test") << "members the book has no column for are kept";

    // The page sends the whole record back with its extra members.
    c["name"] = "Dr. A. Rivera";
    c["favorite"] = true;
    // The contact is found by the id carried in the record, so a changed name renames it instead
    // of creating another.
    sc.call("update_contact", c);
    Json updated = by_name(contacts(sc), "Dr. A. Rivera");
    EXPECT_EQ(updated["favorite"], true);
    EXPECT_EQ(updated["email"], "r@example.test");
    EXPECT_EQ(updated["groups"], (Json{"Referring", "Priority"}));
}

// Pins the exact error texts. Blank counts as not given: a name of two spaces with an empty fax is
// refused, and so is a group name of one space. An id that is not a number gets the same answer as
// an unknown one, whereas a missing id is a different error.
TEST_F(AddressBookTest, FailuresAreErrors) {
    SidecarProcess sc(sandbox());
    struct Case {
        const char* method;
        Json params;
        const char* error;
    } cases[] = {
        {"update_contact", {{"id", "999"}, {"name", "x"}}, "no contact with id 999"},
        {"update_contact", {{"name", "x"}}, "missing parameter: id"},
        {"delete_contact", {{"id", "abc"}}, "no contact with id abc"},
        {"add_contact", {{"name", "  "}, {"fax", ""}}, "a contact needs a name or a fax number"},
        {"add_contact",
         {{"name", "A"}, {"groups", "X"}},
         "contact field groups must be a list of texts"},
        {"add_contact", {{"name", 5}}, "contact field name must be a text"},
        {"rename_group", {{"old_name", "A"}, {"new_name", " "}}, "a group name must not be empty"},
        {"export_contacts",
         {{"path", "relative.json"}},
         "not an absolute file path: relative.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sc.call_error(c.method, c.params), c.error) << c.method << " " << c.params;
    }
    // A refused add must leave nothing behind.
    EXPECT_TRUE(contacts(sc).empty());
}

// A group has no record of its own; it exists through the names in its members' lists, so renaming
// and deleting rewrite contacts and report how many changed.
TEST_F(AddressBookTest, GroupsAreRenamedAndDeletedInTheirMembers) {
    SidecarProcess sc(sandbox());
    sc.call("add_contact",
            {{"name", "A"}, {"fax", "5550000001"}, {"groups", {"Family", "Referring"}}});
    sc.call("add_contact", {{"name", "B"}, {"fax", "5550000002"}, {"groups", {"Family"}}});
    sc.call("add_contact", {{"name", ""}, {"fax", "5550000003"}});
    sc.call("add_contact", {{"name", "C"}, {"fax", " "}});

    // A is in both groups already, so the rename merges them and must leave one "Referring" in its
    // list. A and B both change, hence 2.
    EXPECT_EQ(
        sc.call("rename_group", {{"old_name", "Family"}, {"new_name", "Referring"}})["affected"],
        2);
    Json list = contacts(sc);
    EXPECT_EQ(by_name(list, "A")["groups"], (Json{"Referring"}))
        << "no repeated name after a merge";
    EXPECT_EQ(by_name(list, "B")["groups"], (Json{"Referring"}));
    // Renaming a group to its own name changes no contact. The call also shows that the parameters
    // are accepted as oldName and newName.
    EXPECT_EQ(
        sc.call("rename_group", {{"oldName", "Referring"}, {"newName", "Referring"}})["affected"],
        0);

    // The spaces around the name are trimmed before it is matched.
    EXPECT_EQ(sc.call("delete_group", {{"name", " Referring "}})["affected"], 2);
    list = contacts(sc);
    EXPECT_EQ(list.size(), 4u) << "deleting a group keeps its contacts";
    EXPECT_EQ(by_name(list, "A")["groups"], Json::array());

    // Neither counts as empty: one has a fax number, the other a name.
    EXPECT_EQ(sc.call("cleanup_empty_contacts")["removed"], 0);
    std::string c_id = by_name(list, "C")["id"];
    // C's fax was stored as a single space, so with a tab for a name it has neither and the
    // cleanup takes it. An update may thus empty a contact, although add_contact refuses an empty
    // one.
    sc.call("update_contact", {{"id", c_id}, {"name", "\t"}});
    EXPECT_EQ(sc.call("cleanup_empty_contacts")["removed"], 1);
    EXPECT_EQ(contacts(sc).size(), 3u);
}

TEST_F(AddressBookTest, CsvPreviewThenImportSkipsBadRowsAndDuplicates) {
    write_file(file("contacts.csv"),
               "\xEF\xBB\xBFName,Fax Number,Company,Groups,Ignored\r\n"
               "\"Rivera, Ana\",(405) 555-0101,\"Clinic \"\"North\"\"\",Family; Priority,x\r\n"
               ",,,,\r\n"
               "Acme,+1 918 555 0102,'=HYPERLINK(\"x\"),,\r\n"
               "No Fax,,,,\r\n"
               ",,Lonely Inc,,\r\n"
               "Short,555-0101,,,\r\n");
    SidecarProcess sc(sandbox());
    Json preview = sc.call("preview_csv_import", {{"path", file("contacts.csv").string()}});
    EXPECT_EQ(preview["total_rows"], 5);
    EXPECT_EQ(preview["valid_count"], 2);
    EXPECT_EQ(preview["skipped_count"], 3);
    EXPECT_EQ(preview["columns_found"], (Json{"Name", "Fax Number", "Company", "Groups"}));
    ASSERT_EQ(preview["skipped_rows"].size(), 3u);
    EXPECT_EQ(preview["skipped_rows"][0], (Json{{"row", 5}, {"reason", "Missing fax number"}}));
    EXPECT_EQ(preview["skipped_rows"][1]["reason"], "Missing name and fax number");
    EXPECT_EQ(preview["skipped_rows"][2]["row"], 7);
    Json first = preview["valid_contacts"][0];
    EXPECT_EQ(first["name"], "Rivera, Ana");
    EXPECT_EQ(first["company"], "Clinic \"North\"");
    EXPECT_EQ(first["groups"], (Json{"Family", "Priority"}));
    EXPECT_EQ(preview["valid_contacts"][1]["company"], "=HYPERLINK(\"x\")")
        << "a cell is only data";
    EXPECT_TRUE(contacts(sc).empty()) << "a preview stores nothing";

    Json imported = sc.call("confirm_csv_import", {{"contacts", preview["valid_contacts"]}});
    EXPECT_EQ(imported["count"], 2);
    EXPECT_EQ(imported["already_present"], 0);
    // The result says how many were already there, apart from empty ones, so the user knows
    // where the rows the preview counted went.
    Json again = sc.call("confirm_csv_import", {{"contacts",
                                                 {preview["valid_contacts"][0],
                                                  {{"name", " "}, {"fax", ""}},
                                                  {{"name", "New"}, {"fax", "4055550199"}},
                                                  {{"name", "New"}, {"fax", "4055550199"}}}}});
    EXPECT_EQ(again["count"], 1);
    EXPECT_EQ(again["skipped"], 3);
    EXPECT_EQ(again["already_present"], 2) << again;
    EXPECT_EQ(contacts(sc).size(), 3u);

    EXPECT_NE(sc.call_error("preview_csv_import", {{"path", file("missing.csv").string()}}), "");
    write_file(file("other.csv"), "Foo,Bar\n1,2\n");
    EXPECT_NE(sc.call_error("preview_csv_import", {{"path", file("other.csv").string()}}), "");
}

// The first contact holds what a CSV can easily damage: texts starting with = and +, and a line
// break inside a cell. They must come back unchanged from both formats.
TEST_F(AddressBookTest, ExportAndImportRoundTripInJsonAndCsv) {
    SidecarProcess sc(sandbox());
    sc.call("add_contact", {{"name", "Ana"},
                            {"fax", "+1 405 555 0101"},
                            {"company", "=cmd|' /C calc'!A0"},
                            {"groups", {"Family"}},
                            {"notes", "line1\nline2"}});
    sc.call("add_contact", {{"name", "Ben"}, {"fax", "9185550102"}});
    sc.call("export_contacts", {{"path", file("out.json").string()}});
    // The format follows the file's extension, and the capitals in .CSV make no difference.
    sc.call("export_contacts", {{"path", file("out.CSV").string()}});

    std::string csv = read_file(file("out.CSV"));
    // Cells that a spreadsheet would take for a formula are written with a leading apostrophe, and
    // a cell with a line break is quoted. The import below removes both again.
    EXPECT_NE(csv.find("'=cmd"), std::string::npos) << csv;
    EXPECT_NE(csv.find("'+1 405 555 0101"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"line1\nline2\""), std::string::npos) << csv;

    EXPECT_EQ(sc.call("import_contacts", {{"path", file("out.json").string()}})["count"], 0)
        << "contacts already in the book are not doubled";
    // The list is fetched once, before the loop, so deleting does not disturb the iteration. The
    // book must be empty here, or the import would skip both contacts as duplicates.
    for (const auto& c : contacts(sc)) sc.call("delete_contact", {{"id", c["id"]}});

    EXPECT_EQ(sc.call("import_contacts", {{"path", file("out.CSV").string()}})["count"], 2);
    Json ana = by_name(contacts(sc), "Ana");
    EXPECT_EQ(ana["company"], "=cmd|' /C calc'!A0");
    EXPECT_EQ(ana["fax"], "+1 405 555 0101");
    EXPECT_EQ(ana["notes"], "line1\nline2");
    EXPECT_EQ(ana["groups"], (Json{"Family"}));

    for (const auto& c : contacts(sc)) sc.call("delete_contact", {{"id", c["id"]}});
    EXPECT_EQ(sc.call("import_contacts", {{"path", file("out.json").string()}})["count"], 2);
    EXPECT_EQ(by_name(contacts(sc), "Ana")["notes"], "line1\nline2");

    sc.call("generate_csv_template", {{"path", file("template.csv").string()}});
    // The template is a header line alone, using column names that the import recognises.
    EXPECT_EQ(read_file(file("template.csv")), "Name,Fax Number,Company,Notes,Groups\r\n");
}

TEST_F(AddressBookTest, EnrichmentIsKeyedByTheTextsSent) {
    SidecarProcess sc(sandbox());
    auto first =
        sc.call("add_contact", {{"name", "Ana"}, {"fax", "(405) 555-0101"}, {"company", "Clinic"}});
    // The same number in another notation, added later, so two contacts compete for it.
    sc.call("add_contact", {{"name", "Ana again"}, {"fax", "405-555-0101"}});
    // Numbers match whatever their punctuation and with or without the leading 1. The seven digits
    // 5550101 are not enough, although both stored numbers end in them.
    Json phones = {"4055550101", "+1 405 555 0101", "5550101", "", "9999999999"};
    Json e = sc.call("enrich_fax_contacts", {{"phones", phones}})["enrichments"];
    // Each text sent gets an entry under its own spelling, matched or not, so the caller can look
    // up what it asked for.
    ASSERT_EQ(e.size(), 5u);
    Json expected{{"contactId", first["contact_id"]},
                  {"contactName", "Ana"},
                  {"contactCompany", "Clinic"},
                  {"source", "address_book"}};
    EXPECT_EQ(e["4055550101"], expected) << "the oldest contact with the number wins";
    EXPECT_EQ(e["+1 405 555 0101"], expected);
    EXPECT_EQ(e["5550101"], (Json{{"source", "none"}}));
    EXPECT_EQ(e[""], (Json{{"source", "none"}}));
    EXPECT_EQ(e["9999999999"], (Json{{"source", "none"}}));
}

// The file to import is the user's: a FIFO, a link to the address book itself or a file past the
// bound is refused at once, and the next import is served.
TEST_F(AddressBookTest, AnImportReadsOnlyAPlainFileOfTheUsersWithinItsBound) {
    SidecarProcess sc(sandbox());
    sc.call("add_contact", {{"name", "Ana"}, {"fax", "4055550101"}});
    const fs::path fifo = file("pipe.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path store = sandbox().app_dir() / "sidecar" / "address_book.sqlite3";
    ASSERT_TRUE(fs::exists(store));
    fs::create_hard_link(store, file("linked.csv"));
    {
        std::ofstream big(file("big.csv"), std::ios::binary);
        big << "Name,Fax\n";
        big.seekp(32 * 1024 * 1024);
        big << "x";
    }
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {fifo, "cannot read " + fifo.string() + ": not a file"},
        {file("linked.csv"), file("linked.csv").string() + " is one of Quorvel's own files"},
        {file("big.csv"), file("big.csv").string() + " is too large to import"},
    };
    for (const auto& c : cases) {
        for (const char* method : {"preview_csv_import", "import_contacts"}) {
            const auto id = sc.send(method, {{"path", c.path.string()}});
            auto answer = sc.answer(id, std::chrono::seconds(5));
            ASSERT_TRUE(answer) << method << " of " << c.path << " still waits";
            EXPECT_EQ((*answer)["error"], c.error) << method;
        }
    }
    write_file(file("ok.csv"), "Name,Fax\nBen,9185550102\n");
    EXPECT_EQ(sc.call("import_contacts", {{"path", file("ok.csv").string()}})["count"], 1);
}

// A book held in memory (the import fuzz target's) is SQLite's ":memory:", not a file of that name
// in whatever folder the process runs in.
TEST_F(AddressBookTest, ABookInMemoryLeavesNoFileBehind) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    {
        auto book = fax_sidecar::AddressBook::open(":memory:");
        ASSERT_TRUE(book) << book.error();
    }
    fs::current_path(before);
    EXPECT_FALSE(fs::exists(dir_.path() / ":memory:"));
}

}  // namespace
}  // namespace quorvel::testing
