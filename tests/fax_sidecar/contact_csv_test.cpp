// The CSV reader and writer, in-process: quoting, line ends, delimiters and the formula guard.
#include "address_book/contact_csv.h"

#include <gtest/gtest.h>

namespace quorvel::fax_sidecar {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The delimiter is found from the text: comma, semicolon or tab. A final line break adds no row,
// while "a,," does give three cells. The apostrophe is removed before = or + but kept in 'x, where
// it guards nothing.
TEST(ContactCsv, ParsesQuotingLineEndsAndDelimiters) {
    struct Case {
        const char* text;
        Rows rows;
    } cases[] = {
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"\xEF\xBB\xBFName,Fax\n", {{"Name", "Fax"}}},
        {"\"x, y\",\"say \"\"hi\"\"\"\n", {{"x, y", "say \"hi\""}}},
        {"\"two\nlines\",z\n", {{"two\nlines", "z"}}},
        {"a;b;c\n1;2;3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"a\tb\n", {{"a", "b"}}},
        {"a,,\n", {{"a", "", ""}}},
        {"'=1+1,'+1 555,'x\n", {{"=1+1", "+1 555", "'x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_csv(c.text), c.rows) << c.text;
}

// The guard goes in before the quoting, so =a,b is written as "'=a,b" with the apostrophe inside
// the quotes.
TEST(ContactCsv, WritesFormulaLikeCellsAsText) {
    struct Case {
        const char* cell;
        const char* written;
    } cases[] = {
        {"plain", "plain"},    {"=SUM(A1)", "'=SUM(A1)"}, {"+1 555", "'+1 555"},
        {"-x", "'-x"},         {"@cmd", "'@cmd"},         {"a,b", "\"a,b\""},
        {"=a,b", "\"'=a,b\""}, {"q\"", "\"q\"\"\""},      {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csv_cell(c.cell), c.written) << c.cell;
        // Reading back must undo guard and quoting; the second cell shows that the first ended in
        // the right place.
        EXPECT_EQ(parse_csv(csv_cell(c.cell) + ",end\n"), (Rows{{c.cell, "end"}})) << c.cell;
    }
}

// The bytes E9, 96 and 80 are not valid UTF-8 here, so the text is decoded as Windows-1252, where
// they are é, an en dash and the euro sign.
TEST(ContactCsv, ReadsWindowsSpreadsheetFilesAsWindows1252) {
    EXPECT_EQ(csv_text_as_utf8("Caf\xE9 \x96 \x80"), "Caf\u00e9 \u2013 \u20ac");
    EXPECT_EQ(csv_text_as_utf8("Caf\u00e9"), "Caf\u00e9") << "UTF-8 stays as it is";
}

}  // namespace
}  // namespace quorvel::fax_sidecar
