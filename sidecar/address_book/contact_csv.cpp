/*
 * Reads contacts out of CSV text for an import preview and writes contacts back as CSV. On the way
 * in, parse_csv splits the text into rows and removes quoting and guard apostrophes;
 * preview_contacts_csv then finds the header, maps its cells to columns through classify, and
 * sorts each data row into valid or skipped. csv_text_as_utf8 is a separate step for raw file
 * bytes and has to run before parsing, as the parser does no decoding. On the way out,
 * contacts_csv passes the cells through csv_cell, whose quoting and apostrophe parse_csv undoes.
 */
#include "address_book/contact_csv.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "common/utf8.h"
#include "util/text.h"

namespace quorvel::fax_sidecar {

namespace {

// The order must match the cells contacts_csv writes, and classify must know each title, or an
// exported file would not import again.
constexpr std::string_view kHeader = "Name,Fax Number,Company,Notes,Groups";

// Counts in the first line alone. Ties go to the comma first, then the semicolon: 2 semicolons and
// 2 commas give a comma, 3 tabs and 3 semicolons with no comma give a semicolon.
char detect_delimiter(std::string_view text) {
    std::string_view first = text.substr(0, text.find('\n'));
    size_t commas = std::count(first.begin(), first.end(), ',');
    size_t semis = std::count(first.begin(), first.end(), ';');
    size_t tabs = std::count(first.begin(), first.end(), '\t');
    if (tabs > commas && tabs > semis) return '\t';
    if (semis > commas) return ';';
    return ',';
}

// Undoes the apostrophe that our own export puts before formula-like cells.
std::string unguard(std::string cell) {
    // The apostrophe goes only when one of the characters csv_cell guards follows it: '+1 becomes
    // +1, while 'tis stays as it is. Both character sets must stay the same.
    if (cell.size() >= 2 && cell[0] == '\'' &&
        std::string_view("=+-@\t\r").find(cell[1]) != std::string_view::npos) {
        cell.erase(0, 1);
    }
    return cell;
}

enum class Column { Name, FirstName, LastName, Fax, Company, Notes, Groups, Ignored };

// Compares just the ASCII letters and digits of the header in lower case, so "Fax No.", "fax_no"
// and "FAX NO" all become "faxno". A title not listed here makes its column Ignored.
Column classify(std::string_view header) {
    std::string key;
    for (char c : ascii_lower(header)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
    }
    if (key == "name" || key == "fullname" || key == "contactname" || key == "contact")
        return Column::Name;
    if (key == "firstname" || key == "first") return Column::FirstName;
    if (key == "lastname" || key == "last" || key == "surname") return Column::LastName;
    if (key == "fax" || key == "faxnumber" || key == "faxno" || key == "faxnum") return Column::Fax;
    if (key == "company" || key == "companyname" || key == "organization" ||
        key == "organisation" || key == "practice")
        return Column::Company;
    if (key == "notes" || key == "note" || key == "comments") return Column::Notes;
    if (key == "groups" || key == "group") return Column::Groups;
    return Column::Ignored;
}

// The last name has no separator after it, hence the push after the loop. "A; B,,A" gives A and B:
// empty names and repeats are dropped, keeping the first.
std::vector<std::string> split_groups(std::string_view cell) {
    std::vector<std::string> out;
    std::string current;
    for (char c : cell) {
        if (c == ';' || c == '|' || c == ',') {
            out.push_back(trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    out.push_back(trim(current));
    std::vector<std::string> kept;
    for (auto& g : out) {
        if (!g.empty() && std::find(kept.begin(), kept.end(), g) == kept.end()) kept.push_back(g);
    }
    return kept;
}

size_t digit_count(std::string_view s) {
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// Returns the reason to skip the row, or nothing when it is good. Both name and fax are required,
// and the fax needs 10 to 15 digits; other characters are not counted, so "+1 (555) 010-0199" has
// 11 and passes.
std::optional<std::string> row_problem(const std::string& name, const std::string& fax) {
    if (name.empty() && fax.empty()) return "Missing name and fax number";
    if (name.empty()) return "Missing name";
    if (fax.empty()) return "Missing fax number";
    size_t digits = digit_count(fax);
    if (digits < 10) return fmt::format("Fax number \"{}\" has too few digits", fax);
    if (digits > 15) return fmt::format("Fax number \"{}\" has too many digits", fax);
    return std::nullopt;
}

// Writes at most three bytes, so `cp` must be below 0x10000, which holds for single bytes, the
// table below and 0xFFFD. For example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows-1252's characters at 0x80-0x9F; 0 marks the five unassigned bytes.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// The UTF-8 test comes first because the fallback accepts any bytes and would garble accented
// UTF-8 text. One invalid sequence switches the whole text to the fallback.
std::string csv_text_as_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char b : bytes) {
        char32_t cp = b;
        // Outside 0x80-0x9F a Windows-1252 byte equals its code point. Inside, 0x80 looks up entry
        // 0 (0x20AC), and an unassigned byte such as 0x81 becomes the replacement character
        // 0xFFFD.
        if (b >= 0x80 && b < 0xA0) cp = kCp1252High[b - 0x80] != 0 ? kCp1252High[b - 0x80] : 0xFFFD;
        append_utf8(out, cp);
    }
    return out;
}

std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
    // Must go before the loop: left in, the mark would start the first cell, and a quote after it
    // would be taken as plain text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const char delim = detect_delimiter(text);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    // Set once the cell has had a character or an opening quote. It tells a quoted empty cell at
    // the end of the text from no cell at all, and limits opening quotes to the start of a cell:
    // 5" tall keeps its quote.
    bool cell_started = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
            continue;
        }
        if (c == '"' && !cell_started) {
            quoted = true;
            cell_started = true;
        } else if (c == delim) {
            row.push_back(unguard(std::move(cell)));
            cell.clear();
            cell_started = false;
        } else if (c == '\n' || c == '\r') {
            // CR LF counts as one line break; without the extra step each such line would be
            // followed by an empty row.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(unguard(std::move(cell)));
            rows.push_back(std::move(row));
            row.clear();
            cell.clear();
            cell_started = false;
        } else {
            cell += c;
            cell_started = true;
        }
    }
    // Takes in a last line without a line break. After a final break both conditions are false, so
    // no empty row is added, while "a," still yields its second, empty cell.
    if (cell_started || !row.empty()) {
        row.push_back(unguard(std::move(cell)));
        rows.push_back(std::move(row));
    }
    return rows;
}

tl::expected<CsvContactsPreview, std::string> preview_contacts_csv(std::string_view text) {
    auto rows = parse_csv(text);
    auto blank = [](const std::vector<std::string>& r) {
        return std::all_of(r.begin(), r.end(),
                           [](const std::string& c) { return trim_view(c).empty(); });
    };
    size_t header_at = 0;
    while (header_at < rows.size() && blank(rows[header_at])) ++header_at;
    if (header_at == rows.size()) return tl::unexpected(std::string("the CSV file is empty"));

    CsvContactsPreview out;
    std::vector<Column> columns;
    bool has_name = false;
    bool has_fax = false;
    for (const auto& h : rows[header_at]) {
        Column c = classify(h);
        columns.push_back(c);
        if (c == Column::Ignored) continue;
        out.columns_found.push_back(trim(h));
        has_name |= c == Column::Name || c == Column::FirstName || c == Column::LastName;
        has_fax |= c == Column::Fax;
    }
    // One of the two is enough here; row_problem then reports the other as missing, row by row.
    if (!has_name && !has_fax) {
        return tl::unexpected(std::string(
            "the CSV file has no Name or Fax Number column (use the template's header row)"));
    }
    for (size_t i = header_at + 1; i < rows.size(); ++i) {
        const auto& r = rows[i];
        if (blank(r)) continue;
        ++out.total_rows;
        std::string name, first, last, fax, company, notes;
        std::vector<std::string> groups;
        // Rows may be shorter or longer than the header: missing cells stay empty and surplus ones
        // are ignored. If two columns have the same kind, the later one wins.
        for (size_t c = 0; c < r.size() && c < columns.size(); ++c) {
            std::string v = trim(r[c]);
            switch (columns[c]) {
                case Column::Name:
                    name = v;
                    break;
                case Column::FirstName:
                    first = v;
                    break;
                case Column::LastName:
                    last = v;
                    break;
                case Column::Fax:
                    fax = v;
                    break;
                case Column::Company:
                    company = v;
                    break;
                case Column::Notes:
                    notes = v;
                    break;
                case Column::Groups:
                    groups = split_groups(v);
                    break;
                case Column::Ignored:
                    break;
            }
        }
        // A full name takes precedence over its parts. The trim removes the joining space when
        // either part is empty.
        if (name.empty()) name = trim(first + " " + last);
        if (auto problem = row_problem(name, fax)) {
            // `i` counts from 0 over all parsed rows, blank ones included, so the row right below
            // a header at index 0 is reported as row 2.
            out.skipped.push_back({static_cast<int>(i + 1), *problem});
            continue;
        }
        out.valid.push_back(Json{{"name", name},
                                 {"fax", fax},
                                 {"company", company},
                                 {"notes", notes},
                                 {"groups", groups}});
    }
    return out;
}

// The apostrophe is added before quoting so that it ends up inside the quotes, where parse_csv
// finds it after unquoting. The text =A1,"x" is written as "'=A1,""x""".
std::string csv_cell(std::string_view text) {
    std::string value(text);
    if (!value.empty() && std::string_view("=+-@\t\r").find(value[0]) != std::string_view::npos) {
        value.insert(value.begin(), '\'');
    }
    if (value.find_first_of(",;\"\n\r\t") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Each contact must be a JSON object, since value() throws on other types; absent members become
// empty cells. Groups are joined with "; ", which split_groups takes apart again.
std::string contacts_csv(const Json& contacts) {
    std::string out(kHeader);
    out += "\r\n";
    for (const auto& c : contacts) {
        std::string groups;
        for (const auto& g : c.value("groups", Json::array())) {
            if (!groups.empty()) groups += "; ";
            groups += g.is_string() ? g.get<std::string>() : "";
        }
        out += fmt::format("{},{},{},{},{}\r\n", csv_cell(c.value("name", "")),
                           csv_cell(c.value("fax", "")), csv_cell(c.value("company", "")),
                           csv_cell(c.value("notes", "")), csv_cell(groups));
    }
    return out;
}

std::string contacts_csv_template() {
    return std::string(kHeader) + "\r\n";
}

}  // namespace quorvel::fax_sidecar
