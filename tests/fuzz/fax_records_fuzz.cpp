// The fax-list record readers on any service reply: number lists, fax lists in every shape, fax
// objects with any field types and dates, merged, sorted and serialised as the history is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/skyswitch/fax_history.h"
#include "api/skyswitch/fax_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    using namespace quorvel::skyswitch;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json reply = Json::parse(text, nullptr, false);
    if (reply.is_discarded()) {
        // Not JSON: the bytes as a fax's date and numbers.
        reply = Json::array({Json{{"id", "1"},
                                  {"created_at", text},
                                  {"caller_id", text},
                                  {"to", text},
                                  {"status", text}}});
        (void)format_fax_date(text);
        (void)format_phone_number(text);
    }
    (void)extract_mailboxes(reply, "100@fax.test");
    for (const auto& selection : {std::set<std::string>{}, std::set<std::string>{"5555550100"}}) {
        HistoryMerger merger(selection);
        merger.add_list(reply, "inbound");
        merger.add_list(reply, "outbound");
        FaxHistoryResult result;
        result.faxes = merger.take_sorted();
        // The answer as the page gets it: the fast writer must give the library's very text.
        const auto answer = fax_history_json(std::move(result));
        if (json_text(answer) !=
            answer.dump(-1, ' ', false, decltype(answer)::error_handler_t::replace)) {
            std::abort();
        }
    }
    for (const Json& fax : fax_list_items(reply)) {
        (void)format_fax_date(fax_string_field(fax, "created_at"));
        (void)fax_pages(fax);
    }
    return 0;
}
