/*
 * Draws a one-page fax cover sheet as a PDF from a JSON configuration. render_cover_sheet opens
 * the page, chooses the simple layout or the expert editor's document for the body, then sets the
 * footer at a fixed height. The bodies move a y position down the page by the height draw_markup
 * returns for each block. Text from the configuration is escaped before it joins Pango markup, and
 * the JSON helpers read a missing or wrongly typed member as empty.
 */
#include "send/cover_sheet.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

#include <fmt/format.h>

#include "util/text.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr double kPageWidth = 612.0;   // 8.5 in
constexpr double kPageHeight = 792.0;  // 11 in
// Both margins derive from the page width: 61.2 points at the sides and 36.72 at the top, which
// leaves 489.6 for content.
constexpr double kSideMargin = kPageWidth * 0.10;
constexpr double kTopMargin = kPageWidth * 0.06;
constexpr double kContentWidth = kPageWidth - 2 * kSideMargin;

// A bare "&" or "<" in a company name would make the markup invalid, so text passes through here
// before tags are put around it. GLib allocates the result, which is copied and freed.
std::string escape(std::string_view text) {
    gchar* e = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(e);
    g_free(e);
    return out;
}

// Gives an empty string for a missing key, a value that is not a string, or an obj that is not an
// object. A phone number stored as a JSON number therefore reads as empty.
std::string text_of(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a reference, so the fallback is a static object that outlives the call. A found member
// lives only as long as obj does.
const Json& object_member(const Json& obj, const char* key) {
    static const Json kEmpty = Json::object();
    if (!obj.is_object()) return kEmpty;
    auto it = obj.find(key);
    return it != obj.end() && it->is_object() ? *it : kEmpty;
}

// A heading's level as the editor writes it (1-3); anything that is not a number, as a document
// edited by hand or by an older editor may hold, is drawn at the editor's default level.
int heading_level(const Json& attrs) {
    constexpr int kDefaultLevel = 1;
    auto it = attrs.find("level");
    if (it == attrs.end() || !it->is_number()) return kDefaultLevel;
    const double level = it->get<double>();
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. Fractions are cut: 2.7 gives 2, while 0 or 9 gives the default.
    return level >= 1 && level <= 6 ? static_cast<int>(level) : kDefaultLevel;
}

enum class Align { Left, Center, Right };

// Draws pango markup at `y` across the content width; returns the height used.
double draw_markup(cairo_t* cr, const std::string& markup, double y, double size, Align align,
                   double gray = 0.0) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    // An absolute size is in Cairo units, which are points on a PDF surface, so the font does not
    // depend on a screen resolution.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // Pango needs a width both to wrap and to have something to centre or right-align within.
    pango_layout_set_width(layout, static_cast<int>(kContentWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, align == Align::Center  ? PANGO_ALIGN_CENTER
                                       : align == Align::Right ? PANGO_ALIGN_RIGHT
                                                               : PANGO_ALIGN_LEFT);
    pango_layout_set_markup(layout, markup.c_str(), -1);
    int w = 0, h = 0;
    // The height is measured after wrapping, so callers that add it to y clear all lines of a long
    // text.
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_set_source_rgb(cr, gray, gray, gray);
    cairo_move_to(cr, kSideMargin, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return h;
}

void draw_rule(cairo_t* cr, double y, double gray, double width) {
    cairo_set_source_rgb(cr, gray, gray, gray);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, kSideMargin, y);
    cairo_line_to(cr, kPageWidth - kSideMargin, y);
    cairo_stroke(cr);
}

// A custom text counts only when the mode asks for it and it is more than white space; otherwise
// the default is printed.
std::string footer_text(const Json& footer) {
    std::string custom = text_of(footer, "custom_text");
    if (text_of(footer, "mode") == "custom" && !trim(custom).empty()) return custom;
    return kDefaultFooterText;
}

// Sender block, title, then the two fields. An empty sender field takes no space, and the rule is
// drawn only when something stands above it.
void draw_simple_body(cairo_t* cr, const Json& sender, const std::string& attn,
                      const std::string& memo) {
    double y = kTopMargin;
    std::string company = text_of(sender, "company");
    std::string address = text_of(sender, "address");
    std::string phone = text_of(sender, "phone");
    std::string email = text_of(sender, "email");
    std::string contact = phone;
    if (!email.empty()) contact += (contact.empty() ? "" : " ") + std::string("| ") + email;
    if (!company.empty())
        y += draw_markup(cr, "<b>" + escape(company) + "</b>", y, 18, Align::Center) + 4;
    if (!address.empty()) y += draw_markup(cr, escape(address), y, 12, Align::Center) + 2;
    if (!contact.empty()) y += draw_markup(cr, escape(contact), y, 12, Align::Center) + 2;
    if (!company.empty() || !address.empty() || !contact.empty()) {
        y += 10;
        draw_rule(cr, y, 0.3, 1.0);
    }
    // The title starts no higher than 230, so a short sender block does not pull it up. With y at
    // 100 it starts at 230; with y at 200 it starts at 260.
    y = std::max(y + 60, 230.0);
    y += draw_markup(cr, "<b>COVER SHEET</b>", y, 30, Align::Center) + 40;
    // An empty attn or memo prints kBlankFieldLine in its place.
    y += draw_markup(cr, "<b>To / Attn: </b>" + escape(attn.empty() ? kBlankFieldLine : attn), y,
                     15, Align::Left) +
         18;
    draw_markup(cr, "<b>Memo: </b>" + escape(memo.empty() ? kBlankFieldLine : memo), y, 15,
                Align::Left);
}

// Joins a block's text nodes into one markup string; a node without a content array gives an empty
// one.
std::string inline_markup(const Json& node, const Json& values) {
    std::string out;
    if (!node.is_object() || !node.contains("content") || !node["content"].is_array()) return out;
    for (const Json& child : node["content"]) {
        if (text_of(child, "type") == "hardBreak") {
            out += "\n";
            continue;
        }
        // Placeholders are filled before escaping, so a value such as "A & B" is escaped along
        // with the text around it. The style tags come after, or they would be escaped too.
        std::string piece = escape(fill_cover_placeholders(text_of(child, "text"), values));
        if (child.contains("marks") && child["marks"].is_array()) {
            for (const Json& mark : child["marks"]) {
                std::string t = text_of(mark, "type");
                // Each mark wraps what is already there, so bold followed by italic nests
                // correctly as <i><b>text</b></i>. Marks of other types leave the text plain.
                if (t == "bold") piece = "<b>" + piece + "</b>";
                if (t == "italic") piece = "<i>" + piece + "</i>";
            }
        }
        out += piece;
    }
    return out;
}

// The expert editor's document: headings (levels 1-3), paragraphs and rules, top to bottom.
void draw_expert_body(cairo_t* cr, const Json& doc, const Json& values, double bottom) {
    double y = kTopMargin;
    if (!doc.is_object() || !doc.contains("content") || !doc["content"].is_array()) return;
    for (const Json& block : doc["content"]) {
        // The limit decides whether a block may start; one that starts above it is drawn whole.
        if (y > bottom) break;
        std::string type = text_of(block, "type");
        const Json& attrs = object_member(block, "attrs");
        std::string align_text = text_of(attrs, "textAlign");
        Align align = align_text == "center"  ? Align::Center
                      : align_text == "right" ? Align::Right
                                              : Align::Left;
        if (type == "horizontalRule") {
            y += 6;
            draw_rule(cr, y, 0.6, 0.8);
            y += 8;
        } else if (type == "heading") {
            const int level = heading_level(attrs);
            // Levels 3 to 6 share the smallest heading size.
            double size = level <= 1 ? 26 : level == 2 ? 20 : 16;
            y += draw_markup(cr, "<b>" + inline_markup(block, values) + "</b>", y, size, align) + 8;
        } else {
            // Any other block type is treated as a paragraph. An empty one still moves y by 12 + 6
            // = 18 points, so blank lines from the editor keep their space.
            std::string markup = inline_markup(block, values);
            y += (markup.empty() ? 12.0 : draw_markup(cr, markup, y, 12, align)) + 6;
        }
    }
}

}  // namespace

std::string fill_cover_placeholders(std::string text, const Json& values) {
    for (const char* key : {"company", "address", "phone", "email", "attn", "memo"}) {
        // In a format string a doubled brace prints one brace, so this yields {{company}} for the
        // first key.
        std::string placeholder = fmt::format("{{{{{}}}}}", key);
        std::string value = text_of(values, key);
        for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos;) {
            text.replace(at, placeholder.size(), value);
            // Searching resumes after the inserted value, so a value that contains its own
            // placeholder cannot loop forever. A key without a value erases its placeholder.
            at += value.size();
        }
    }
    return text;
}

tl::expected<void, std::string> render_cover_sheet(const Json& config, const std::string& attn,
                                                   const std::string& memo,
                                                   const std::filesystem::path& out) {
    cairo_surface_t* surface = cairo_pdf_surface_create(out.c_str(), kPageWidth, kPageHeight);
    // Cairo reports a failed creation through a surface in an error state, not a null pointer, and
    // that surface must still be destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return tl::unexpected(fmt::format("cannot write the cover sheet {}", out.string()));
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    const Json& sender = object_member(config, "sender_info");
    const Json& footer = object_member(config, "footer");
    const auto hide = footer.find("hide_branding");
    // Branding is left out only for a literal true; a missing member or one of another type keeps
    // it.
    const bool branding = !(hide != footer.end() && hide->is_boolean() && hide->get<bool>());
    // Space is reserved upwards from the bottom margin: 792 - 36.72 - 56 = 699.28 with branding,
    // 725.28 without.
    const double footer_top = kPageHeight - kTopMargin - (branding ? 56 : 30);

    // Expert mode needs its document as well; if expert_json is missing or not an object, the
    // simple layout is drawn instead.
    if (text_of(config, "editor_mode") == "expert" && config.is_object() &&
        config.contains("expert_json") && config["expert_json"].is_object()) {
        Json values = {{"company", text_of(sender, "company")},
                       {"address", text_of(sender, "address")},
                       {"phone", text_of(sender, "phone")},
                       {"email", text_of(sender, "email")},
                       {"attn", attn},
                       {"memo", memo}};
        // The 20 points keep a gap between the last place a block may start and the footer.
        draw_expert_body(cr, config["expert_json"], values, footer_top - 20);
    } else {
        draw_simple_body(cr, sender, attn, memo);
    }
    double y = footer_top;
    y += draw_markup(cr, "<i>" + escape(footer_text(footer)) + "</i>", y, 11, Align::Center) + 10;
    if (branding) {
        draw_rule(cr, y, 0.75, 0.4);
        draw_markup(cr, escape(kBrandingLine), y + 4, 7, Align::Center, 0.5);
    }
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the file, so the status is read after it and before the
    // surface is destroyed.
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        return tl::unexpected(
            fmt::format("cannot write the cover sheet: {}", cairo_status_to_string(status)));
    }
    return {};
}

}  // namespace quorvel::fax_sidecar
