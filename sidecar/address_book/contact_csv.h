#pragma once
// Contacts in CSV: reading a user's spreadsheet export for the import preview, and writing the
// export and the template. Every cell is data: nothing is evaluated on reading, and on writing a
// cell that a spreadsheet would take for a formula (=, +, -, @, tab, carriage return) is prefixed
// with an apostrophe so it shows as text. Reading removes that apostrophe again.
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel::fax_sidecar {

// The file's text as UTF-8: unchanged when it already is, else read as Windows-1252, the encoding
// spreadsheets on Windows save CSV files in.
std::string csv_text_as_utf8(std::string_view bytes);

// Rows of cells; quoted cells may hold the delimiter, quotes ("") and line breaks. A leading
// byte-order mark is dropped. The delimiter is the one of ",", ";" and tab that the first line
// uses most.
std::vector<std::vector<std::string>> parse_csv(std::string_view text);

struct SkippedRow {
    int row;  // as a spreadsheet numbers it: the header is row 1
    std::string reason;
};

struct CsvContactsPreview {
    int total_rows = 0;       // data rows that are not blank
    std::vector<Json> valid;  // {name, fax, company, notes, groups}
    std::vector<SkippedRow> skipped;
    std::vector<std::string> columns_found;  // recognised header cells, as written
};

// Fails when the header names neither a name nor a fax column.
tl::expected<CsvContactsPreview, std::string> preview_contacts_csv(std::string_view text);

std::string csv_cell(std::string_view text);
std::string contacts_csv(const Json& contacts);
std::string contacts_csv_template();

}  // namespace quorvel::fax_sidecar
