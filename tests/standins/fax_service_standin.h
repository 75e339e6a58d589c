#pragma once
// Loopback stand-in of the SkySwitch fax service.
//
//   AccountStandin account;  ...  account.start();
//   FaxServiceStandin fax;
//   fax.use_account(&account);             // bearer tokens must be ones the account issued
//   fax.seed_demo("100@fax.test", {"5555550100", "5555550101"});   // or add_mailbox/add_fax
//   fax.start();                           // 127.0.0.1, free port, returns once listening
//
// Endpoints (every one needs "Authorization: Bearer <token>"; 401 {"error"} for a missing,
// unknown or expired token, 403 for a mailbox of another account, 404 for an unknown user,
// mailbox or fax). Path values are percent-decoded as single segments, so "a%2Fb" names "a/b".
//   GET  /users/{user}/faxes/numberlist       endpoint fax::kNumberList; the account's mailboxes,
//        shaped by set_number_list_shape() (every shape the client accepts)
//   GET  /users/{mailbox}/faxes/{inbound|outbound}?page=N   fax::kFaxList; newest first,
//        page_size per page (page < 1 gives none), shaped by set_fax_list_shape(); the mailbox is
//        named by its name or its number; the account's fax user names its first mailbox when no
//        mailbox bears that name
//   GET  /users/{user}/faxes/{id}/pdf         fax::kPdf, application/pdf
//   GET  /users/{user}/faxes/{id}/thumbnail   fax::kThumbnail, image/png
//   POST /users/{user}/faxes/send             fax::kSend, multipart/form-data: text parts
//        "caller_id" and "destination", files "filename[0]", "filename[1]"...; 200
//        {"id", "status": "queued"} and the fax joins the outbound list of the mailbox whose
//        number is the caller id (else the user's own mailbox); 400 {"error"} when a part is
//        missing or the destination is not 10 or 11 digits. A sent fax then moves through the
//        statuses of set_sent_fax_progress(), one step each time a fax list shows it.
// Fax objects carry id, caller_id, destination, created_at (RFC 3339), pages, status, direction,
// thumbnail and pdf (absolute URLs on this stand-in).
//
// Scripting and recording are those of StandinServer (standin_server.h): for instance
//   fax.script(fax::kFaxList, Scripted::reply(401, R"({"error":"expired"})"));
//   fax.requests_to(fax::kSend)[0].part("filename[0]")->filename;
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "standins/standin_server.h"

namespace quorvel::standins {

class AccountStandin;

namespace fax {
inline constexpr const char* kNumberList = "numberlist";
inline constexpr const char* kFaxList = "faxlist";
inline constexpr const char* kPdf = "pdf";
inline constexpr const char* kThumbnail = "thumbnail";
inline constexpr const char* kSend = "send";
}  // namespace fax

// How the number list is written.
enum class NumberListShape {
    DataObjects,        // {"data": [{"mailbox", "extension", "number"}...]} (default)
    NumbersObjects,     // {"numbers": [...]}
    MailboxesObjects,   // {"mailboxes": [...]}
    ExtensionsObjects,  // {"extensions": [...]}
    ArrayOfObjects,     // [{...}, ...]
    ArrayOfStrings,     // ["mailbox", ...]
    ObjectsNumberOnly,  // {"data": [{"number": "5555550100"}]}: mailboxes named by number
};

// How a fax-list page is written.
enum class FaxListShape {
    DataEnvelope,  // {"data": [...], "page", "per_page", "total"} (default)
    BareArray,     // [...]
};

struct Mailbox {
    std::string name;       // e.g. "100@fax.test"
    std::string number;     // ten digits
    std::string extension;  // e.g. "100"
    std::string fax_user;   // the account that owns it
};

struct StoredFax {
    std::string id;  // generated when empty
    std::string mailbox;
    std::string direction;  // "inbound" or "outbound"
    std::string caller_id;
    std::string destination;
    std::string created_at;  // RFC 3339; now when empty
    std::int64_t pages = 1;
    std::string status = "delivered";
    std::string pdf;        // generated when empty
    std::string thumbnail;  // generated when empty
};

class FaxServiceStandin final : public StandinServer {
  public:
    using TokenCheck = std::function<std::optional<std::string>(const std::string& bearer)>;

    FaxServiceStandin();
    ~FaxServiceStandin() override;

    // Bearer tokens are checked with account->bearer_owner(); the account must outlive this.
    void use_account(const AccountStandin* account);
    // Any other check: the fax user a token belongs to, or nothing to refuse it. Without a
    // check every non-empty token is accepted for every mailbox.
    void set_token_check(TokenCheck check);

    void add_mailbox(Mailbox mailbox);
    // Returns the fax id.
    std::string add_fax(StoredFax fax);
    // A new inbound fax, as the fax network would deliver it; returns its id.
    std::string place_inbound_fax(const std::string& mailbox, const std::string& caller_id,
                                  std::int64_t pages = 1);
    // Two mailboxes of the fax user (its own, then "101@<its domain>") with nine faxes, ids
    // "61230" to "61238": own mailbox 3 inbound (61230-61232) and 2 outbound (61233 delivered,
    // 61234 failed); second mailbox 2 inbound (61235, 61236) and 2 outbound (61237 sending,
    // 61238 partially_sent); dated minutes to days before now, with real PDFs and thumbnails.
    void seed_demo(const std::string& fax_user, const std::vector<std::string>& numbers);

    std::vector<StoredFax> faxes(const std::string& mailbox, const std::string& direction) const;
    std::optional<StoredFax> fax(const std::string& id) const;

    void set_number_list_shape(NumberListShape shape);
    void set_fax_list_shape(FaxListShape shape);
    // Fax ids written as JSON numbers instead of texts (only ids of digits).
    void set_ids_as_numbers(bool on);
    void set_page_size(int size);
    // What the fax network does with a sent fax: the statuses it takes, one per listing that
    // shows it, the last one kept. Empty (the default): it stays "queued" until set_fax_status.
    void set_sent_fax_progress(std::vector<std::string> statuses);
    // False for an unknown id.
    bool set_fax_status(const std::string& id, const std::string& status);
    // Ids of new faxes (sent or delivered) count up from `next`; `issued`, when set, is told the
    // following one each time an id is taken, under the lock, so a caller can keep it across
    // runs: a real service never hands out an id twice, and clients remember the ids they saw.
    void set_next_fax_id(std::uint64_t next, std::function<void(std::uint64_t next)> issued = {});

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::standins
