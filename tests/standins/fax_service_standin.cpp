#include "standins/fax_service_standin.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <mutex>

#include "standins/account_standin.h"
#include "standins/fax_documents.h"

namespace quorvel::standins {

namespace {

using Json = nlohmann::json;

// Whole seconds in UTC at a fixed width, so comparing two of these texts as strings also orders
// them by time. The fax list sort depends on that.
std::string rfc3339(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string encode_segment(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would be invalid for isalnum and would index
    // outside the hex table.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
            out.push_back(static_cast<char>(c));
        } else {
            // The high four bits come first: '/' is 0x2F and becomes "%2F", which keeps a name
            // with a slash in one path segment.
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

// Reduces a written phone number to what can be compared: "+1 (212) 555-0147" becomes
// "12125550147".
std::string digits(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c >= '0' && c <= '9') out.push_back(c);
    }
    return out;
}

void error(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(Json{{"error", text}}.dump(), "application/json");
}

}  // namespace

struct FaxServiceStandin::State {
    mutable std::mutex mutex;
    TokenCheck check;
    std::vector<Mailbox> mailboxes;
    std::vector<StoredFax> faxes;
    std::uint64_t next_id = 70001;
    std::function<void(std::uint64_t)> id_issued;
    NumberListShape number_shape = NumberListShape::DataObjects;
    FaxListShape list_shape = FaxListShape::DataEnvelope;
    bool ids_as_numbers = false;
    int page_size = 20;
    std::vector<std::string> sent_progress;
    std::map<std::string, std::size_t> sent_steps;  // sent fax id -> listings so far
    const FaxServiceStandin* self = nullptr;

    // Whom the request's bearer token belongs to: nullopt refuses; "" is any account.
    std::optional<std::string> caller(const httplib::Request& req, httplib::Response& res) {
        const std::string auth = req.get_header_value("Authorization");
        // "Bearer " is seven characters long, so a header of that size or less carries no token.
        if (auth.rfind("Bearer ", 0) != 0 || auth.size() <= 7) {
            error(res, 401, "missing bearer token");
            return std::nullopt;
        }
        // The empty owner makes mailbox_for skip its ownership test.
        if (!check) return std::string();
        // Runs with the mutex held, so a check that calls back into a locking method of this
        // object would deadlock.
        auto owner = check(auth.substr(7));
        if (!owner) error(res, 401, "invalid or expired bearer token");
        return owner;
    }

    // A sent fax shown by a listing takes its next status.
    void advance_sent(StoredFax& f) {
        auto step = sent_steps.find(f.id);
        // The empty test also keeps size() - 1 below from wrapping. The counter does not move in
        // that case, so statuses set later begin with the first one.
        if (step == sent_steps.end() || sent_progress.empty()) return;
        // With "sending" and "delivered", the first listing gives index 0, the second index 1, and
        // later ones stay at 1.
        f.status = sent_progress[std::min(step->second, sent_progress.size() - 1)];
        ++step->second;
    }

    // The mailbox a URL's user segment names, checked against the caller.
    const Mailbox* mailbox_for(const std::string& user, const std::string& owner,
                               httplib::Response& res) const {
        // Names and numbers are tried over all mailboxes before account names, so a mailbox that
        // bears the account's name wins over an earlier one that the account merely owns. On a
        // null result the 404 or 403 is already written and the handler just returns.
        const Mailbox* found = nullptr;
        for (const auto& m : mailboxes) {
            if (m.name == user || m.number == user) {
                found = &m;
                break;
            }
        }
        if (!found) {
            for (const auto& m : mailboxes) {
                if (m.fax_user == user) {
                    found = &m;
                    break;
                }
            }
        }
        if (!found) {
            error(res, 404, "no such user or mailbox");
        } else if (!owner.empty() && found->fax_user != owner) {
            error(res, 403, "mailbox belongs to another account");
            found = nullptr;
        }
        return found;
    }

    // Exact name only, with no ownership test and no error response; null when there is no such
    // mailbox.
    const Mailbox* mailbox_named(const std::string& name) const {
        for (const auto& m : mailboxes) {
            if (m.name == name) return &m;
        }
        return nullptr;
    }

    Json fax_json(const StoredFax& f) const {
        // Links use the mailbox the fax is stored in, whatever name or number the request used for
        // it.
        const std::string root = self->base_url() + "/users/" + encode_segment(f.mailbox) +
                                 "/faxes/" + encode_segment(f.id);
        Json id = f.id;
        // The empty test is needed because an empty id equals its own digits and would make stoll
        // throw. An id such as "a12" stays a text.
        if (ids_as_numbers && !f.id.empty() && digits(f.id) == f.id) id = std::stoll(f.id);
        return {{"id", id},
                {"caller_id", f.caller_id},
                {"destination", f.destination},
                {"created_at", f.created_at},
                {"pages", f.pages},
                {"status", f.status},
                {"direction", f.direction},
                {"thumbnail", root + "/thumbnail"},
                {"pdf", root + "/pdf"}};
    }

    std::string add(StoredFax f) {
        if (f.id.empty()) {
            f.id = std::to_string(next_id++);
            if (id_issued) id_issued(next_id);
        }
        if (f.created_at.empty()) f.created_at = rfc3339(std::chrono::system_clock::now());
        if (f.pdf.empty()) f.pdf = make_fax_pdf(static_cast<int>(f.pages), "Fax " + f.id);
        if (f.thumbnail.empty()) {
            f.thumbnail = make_thumbnail_png(static_cast<unsigned>(std::hash<std::string>{}(f.id)));
        }
        faxes.push_back(f);
        return f.id;
    }
};

// Registers the router and one handler per endpoint. The handlers hold the state by reference, so
// it must stay alive for as long as requests can arrive.
FaxServiceStandin::FaxServiceStandin() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.self = this;

    set_router([](const std::string& method, const std::string& path) -> std::string {
        const auto seg = path_segments(path);
        // The handlers index segments 1 and 3 without a check of their own, relying on the minimum
        // of four required here. An empty result means that no endpoint matches.
        if (seg.size() < 4 || seg[0] != "users" || seg[2] != "faxes") return "";
        if (seg.size() == 4) {
            if (method == "GET" && seg[3] == "numberlist") return fax::kNumberList;
            if (method == "GET" && (seg[3] == "inbound" || seg[3] == "outbound")) {
                return fax::kFaxList;
            }
            if (method == "POST" && seg[3] == "send") return fax::kSend;
            return "";
        }
        if (seg.size() == 5 && method == "GET" && seg[4] == "pdf") return fax::kPdf;
        if (seg.size() == 5 && method == "GET" && seg[4] == "thumbnail") return fax::kThumbnail;
        return "";
    });

    on(fax::kNumberList,
       [&s](const httplib::Request& req, httplib::Response& res, RecordedRequest& r) {
           const auto user = path_segments(r.path)[1];
           std::lock_guard lock(s.mutex);
           auto owner = s.caller(req, res);
           if (!owner) return;
           const Mailbox* own = s.mailbox_for(user, *owner, res);
           if (!own) return;
           Json objects = Json::array(), names = Json::array();
           for (const auto& m : s.mailboxes) {
               // Compares with the owner of the mailbox found, not with the caller, who is an
               // empty string when no token check is set.
               if (m.fax_user != own->fax_user) continue;
               names.push_back(m.name);
               if (s.number_shape == NumberListShape::ObjectsNumberOnly) {
                   objects.push_back({{"number", m.number}});
               } else {
                   objects.push_back(
                       {{"mailbox", m.name}, {"extension", m.extension}, {"number", m.number}});
               }
           }
           Json body;
           // The number-only shape shares the "data" wrapper because its objects were already cut
           // down in the loop above.
           switch (s.number_shape) {
               case NumberListShape::DataObjects:
               case NumberListShape::ObjectsNumberOnly:
                   body = {{"data", objects}};
                   break;
               case NumberListShape::NumbersObjects:
                   body = {{"numbers", objects}};
                   break;
               case NumberListShape::MailboxesObjects:
                   body = {{"mailboxes", objects}};
                   break;
               case NumberListShape::ExtensionsObjects:
                   body = {{"extensions", objects}};
                   break;
               case NumberListShape::ArrayOfObjects:
                   body = objects;
                   break;
               case NumberListShape::ArrayOfStrings:
                   body = names;
                   break;
           }
           reply_json(res, 200, body);
       });

    on(fax::kFaxList,
       [&s](const httplib::Request& req, httplib::Response& res, RecordedRequest& r) {
           const auto seg = path_segments(r.path);
           const std::string page_text = req.get_param_value("page");
           long long page = 1;
           // A missing page parameter reads as an empty text, which stoll refuses. "2x" parses as
           // 2 but uses one of two characters, so it is refused as well. This comes before the
           // token check, so a bad page gives 400 even without a token.
           try {
               std::size_t used = 0;
               page = std::stoll(page_text, &used);
               if (used != page_text.size()) throw std::invalid_argument("page");
           } catch (const std::exception&) {
               error(res, 400, "page must be an integer");
               return;
           }
           std::lock_guard lock(s.mutex);
           auto owner = s.caller(req, res);
           if (!owner) return;
           const Mailbox* box = s.mailbox_for(seg[1], *owner, res);
           if (!box) return;
           // Pointers, not copies, so that a status advanced below changes the stored fax.
           std::vector<StoredFax*> rows;
           for (auto& f : s.faxes) {
               if (f.mailbox == box->name && f.direction == seg[3]) rows.push_back(&f);
           }
           // Newest first by text comparison. The stable sort keeps faxes with the same time in
           // the order they were added.
           std::stable_sort(rows.begin(), rows.end(), [](const StoredFax* a, const StoredFax* b) {
               return a->created_at > b->created_at;
           });
           Json data = Json::array();
           const long long size = s.page_size;
           // With 45 faxes and a size of 20, page 3 starts at 40 and shows rows 40 to 44, while
           // page 4 would start at 60 and is empty. An empty page is still a 200.
           if (page >= 1 && (page - 1) * size < static_cast<long long>(rows.size())) {
               const auto first = static_cast<std::size_t>((page - 1) * size);
               const auto last = std::min(rows.size(), first + static_cast<std::size_t>(size));
               for (auto i = first; i < last; ++i) {
                   // Advanced before it is written, so the reply already shows the new status.
                   // Faxes on other pages do not move.
                   s.advance_sent(*rows[i]);
                   data.push_back(s.fax_json(*rows[i]));
               }
           }
           if (s.list_shape == FaxListShape::BareArray) {
               reply_json(res, 200, data);
           } else {
               reply_json(
                   res, 200,
                   {{"data", data}, {"page", page}, {"per_page", size}, {"total", rows.size()}});
           }
       });

    // Makes the handler for either document type. The flag is captured by value because the
    // parameter is gone by the time a request runs the inner lambda.
    auto document = [&s](bool pdf) {
        return [&s, pdf](const httplib::Request& req, httplib::Response& res, RecordedRequest& r) {
            const auto seg = path_segments(r.path);
            std::lock_guard lock(s.mutex);
            auto owner = s.caller(req, res);
            if (!owner) return;
            const Mailbox* box = s.mailbox_for(seg[1], *owner, res);
            if (!box) return;
            for (const auto& f : s.faxes) {
                const Mailbox* home = s.mailbox_named(f.mailbox);
                // The fax may lie in any mailbox of the same account, not just the one in the URL.
                // One stored under an unregistered mailbox name has no home and ends in the 404.
                if (f.id == seg[3] && home && home->fax_user == box->fax_user) {
                    res.status = 200;
                    res.set_content(pdf ? f.pdf : f.thumbnail,
                                    pdf ? "application/pdf" : "image/png");
                    return;
                }
            }
            error(res, 404, "no such fax");
        };
    };
    on(fax::kPdf, document(true));
    on(fax::kThumbnail, document(false));

    on(fax::kSend, [&s](const httplib::Request& req, httplib::Response& res, RecordedRequest& r) {
        const auto user = path_segments(r.path)[1];
        const RecordedPart* caller_id = r.part("caller_id");
        const RecordedPart* destination = r.part("destination");
        std::vector<const RecordedPart*> files;
        // Reads files from index 0 up to the first missing index, so the numbering must have no
        // gaps.
        for (std::size_t i = 0;; ++i) {
            const RecordedPart* p = r.part("filename[" + std::to_string(i) + "]");
            if (!p) break;
            files.push_back(p);
        }
        if (!caller_id || !destination || files.empty()) {
            error(res, 400, "caller_id, destination and filename[0] are required");
            return;
        }
        const auto dest_digits = digits(destination->content);
        // Accepts "(212) 555-0147" as ten digits and "+1 212 555 0147" as eleven with a leading 1.
        // Like the test for missing parts, this runs before the token check.
        if (dest_digits.size() != 10 && !(dest_digits.size() == 11 && dest_digits[0] == '1')) {
            error(res, 400, "destination must be a 10-digit number");
            return;
        }
        std::lock_guard lock(s.mutex);
        auto owner = s.caller(req, res);
        if (!owner) return;
        const Mailbox* box = s.mailbox_for(user, *owner, res);
        if (!box) return;
        // The caller id may move the fax to another mailbox of the same account: both "5555550100"
        // and "+1 555 555 0100" match number 5555550100. Without a match the mailbox from the URL
        // stays.
        const auto from = digits(caller_id->content);
        for (const auto& m : s.mailboxes) {
            if (m.fax_user == box->fax_user && !from.empty() &&
                (m.number == from || "1" + m.number == from)) {
                box = &m;
                break;
            }
        }
        StoredFax f;
        f.mailbox = box->name;
        f.direction = "outbound";
        f.caller_id = caller_id->content;
        f.destination = destination->content;
        f.status = "queued";
        // Cleared because the field defaults to 1, which would add a page to the sum below.
        f.pages = 0;
        for (const auto* p : files) {
            const int pages = count_pdf_pages(p->content);
            // A file in which no PDF pages are counted adds one page, so a three-page PDF and an
            // image make 4.
            f.pages += pages > 0 ? pages : 1;
            // Keeps the first file with counted pages for download. If there is none, add()
            // generates a PDF with the summed page count.
            if (f.pdf.empty() && pages > 0) f.pdf = p->content;
        }
        const auto id = s.add(f);
        // This entry is what lets later listings move the fax on from "queued".
        s.sent_steps[id] = 0;
        reply_json(res, 200, {{"id", id}, {"status", "queued"}});
    });
}

// Stops the server while the state still exists. Members of this class are destroyed before the
// base class destructor runs, so stopping only there would come too late for the handlers.
FaxServiceStandin::~FaxServiceStandin() {
    stop();
}

// Asks the account anew for each request instead of copying its tokens, so its current answer
// counts.
void FaxServiceStandin::use_account(const AccountStandin* account) {
    set_token_check([account](const std::string& token) { return account->bearer_owner(token); });
}

void FaxServiceStandin::set_token_check(TokenCheck check) {
    std::lock_guard lock(state_->mutex);
    state_->check = std::move(check);
}

// The order of adding matters: when an account name matches no mailbox name or number, the
// account's first mailbox is used.
void FaxServiceStandin::add_mailbox(Mailbox mailbox) {
    std::lock_guard lock(state_->mutex);
    state_->mailboxes.push_back(std::move(mailbox));
}

std::string FaxServiceStandin::add_fax(StoredFax fax) {
    std::lock_guard lock(state_->mutex);
    return state_->add(std::move(fax));
}

std::string FaxServiceStandin::place_inbound_fax(const std::string& mailbox,
                                                 const std::string& caller_id, std::int64_t pages) {
    std::lock_guard lock(state_->mutex);
    // An unknown mailbox is not refused: the fax is stored with an empty destination and stays out
    // of the HTTP lists until a mailbox of that name is added.
    const Mailbox* box = state_->mailbox_named(mailbox);
    StoredFax f;
    f.mailbox = mailbox;
    f.direction = "inbound";
    f.caller_id = caller_id;
    f.destination = box ? box->number : "";
    f.pages = pages;
    f.status = "delivered";
    return state_->add(std::move(f));
}

void FaxServiceStandin::seed_demo(const std::string& fax_user,
                                  const std::vector<std::string>& numbers) {
    const auto at = fax_user.find('@');
    const std::string domain = at == std::string::npos ? "" : fax_user.substr(at);
    const std::string second = "101" + domain;
    const std::string n1 = numbers.size() > 0 ? numbers[0] : "5555550100";
    const std::string n2 = numbers.size() > 1 ? numbers[1] : "5555550101";
    add_mailbox({fax_user, n1, "100", fax_user});
    add_mailbox({second, n2, "101", fax_user});

    // Read once, so the ages of all the demo faxes are measured from the same moment.
    const auto now = std::chrono::system_clock::now();
    auto ago = [&](int minutes) { return rfc3339(now - std::chrono::minutes(minutes)); };
    struct Seed {
        // Points at fax_user or second, both of which outlive the table.
        const std::string* mailbox;
        const char* direction;
        const char* other;
        int minutes_ago;
        int pages;
        const char* status;
    };
    const Seed seeds[] = {
        {&fax_user, "inbound", "+1 (212) 555-0147", 12, 2, "delivered"},
        {&fax_user, "inbound", "3125550182", 95, 1, "delivered"},
        {&fax_user, "inbound", "14155550123", 60 * 26, 3, "received"},
        {&fax_user, "outbound", "2125550147", 40, 1, "delivered"},
        {&fax_user, "outbound", "6175550199", 60 * 5, 4, "failed"},
        {&second, "inbound", "7185550110", 30, 1, "delivered"},
        {&second, "inbound", "2025550133", 60 * 50, 2, "delivered"},
        {&second, "outbound", "3055550166", 8, 2, "sending"},
        {&second, "outbound", "5125550177", 60 * 30, 5, "partially_sent"},
    };
    // Ids follow the row order of the table, so a row put in the middle would shift the ids after
    // it.
    std::uint64_t id = 61230;
    for (const auto& seed : seeds) {
        const bool inbound = std::string(seed.direction) == "inbound";
        const std::string& own = *seed.mailbox == fax_user ? n1 : n2;
        StoredFax f;
        f.id = std::to_string(id++);
        f.mailbox = *seed.mailbox;
        f.direction = seed.direction;
        f.caller_id = inbound ? seed.other : own;
        f.destination = inbound ? own : seed.other;
        f.created_at = ago(seed.minutes_ago);
        f.pages = seed.pages;
        f.status = seed.status;
        // Locks on its own for each fax, so this method must not hold the mutex. Demo faxes get no
        // progress entry, so "sending" stays as it is.
        add_fax(f);
    }
}

// Returns copies in the order of adding, not newest first, and unlike a listing over HTTP it does
// not advance any status.
std::vector<StoredFax> FaxServiceStandin::faxes(const std::string& mailbox,
                                                const std::string& direction) const {
    std::lock_guard lock(state_->mutex);
    std::vector<StoredFax> out;
    for (const auto& f : state_->faxes) {
        if (f.mailbox == mailbox && f.direction == direction) out.push_back(f);
    }
    return out;
}

// The result is a copy, so later status changes do not show in it.
std::optional<StoredFax> FaxServiceStandin::fax(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& f : state_->faxes) {
        if (f.id == id) return f;
    }
    return std::nullopt;
}

void FaxServiceStandin::set_number_list_shape(NumberListShape shape) {
    std::lock_guard lock(state_->mutex);
    state_->number_shape = shape;
}

void FaxServiceStandin::set_fax_list_shape(FaxListShape shape) {
    std::lock_guard lock(state_->mutex);
    state_->list_shape = shape;
}

void FaxServiceStandin::set_ids_as_numbers(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->ids_as_numbers = on;
}

// Listing counts are kept: a fax already advanced twice goes on at the third status of the new
// list, or at the last if that is shorter.
void FaxServiceStandin::set_sent_fax_progress(std::vector<std::string> statuses) {
    std::lock_guard lock(state_->mutex);
    state_->sent_progress = std::move(statuses);
}

bool FaxServiceStandin::set_fax_status(const std::string& id, const std::string& status) {
    std::lock_guard lock(state_->mutex);
    for (auto& f : state_->faxes) {
        if (f.id == id) {
            f.status = status;
            // Without this the next listing would overwrite the status from the progress list.
            state_->sent_steps.erase(id);  // a status set by hand stays
            return true;
        }
    }
    return false;
}

void FaxServiceStandin::set_next_fax_id(std::uint64_t next,
                                        std::function<void(std::uint64_t next)> issued) {
    std::lock_guard lock(state_->mutex);
    state_->next_id = next;
    state_->id_issued = std::move(issued);
}

void FaxServiceStandin::set_page_size(int size) {
    std::lock_guard lock(state_->mutex);
    // A size of 0 would make each page come back empty, so 1 is the least.
    state_->page_size = std::max(1, size);
}

}  // namespace quorvel::standins
