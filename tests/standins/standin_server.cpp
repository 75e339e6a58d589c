#include "standins/standin_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace quorvel::standins {

namespace {

// Enough workers that a test can hold many requests at a gate at once and still be answered.
constexpr std::size_t kWorkers = 64;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Returns the port in host byte order, or -1 for other address families such as Unix sockets.
int port_of(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    }
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    }
    return -1;
}

// httplib hands handlers no socket, so the connection of a request is found by its two ports and
// shut down; the server's own write then fails and the client sees a connection closed with no
// answer at all.
bool drop_connection(const httplib::Request& req) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
        // Client and server may live in the same process, so both ends can show up here. With the
        // server on 40000 and the client on 51000, only the server's end has local 40000 and peer
        // 51000; the client's is the reverse. The descriptor is shut down but not closed, because
        // httplib still owns it.
        if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            return true;
        }
    }
    return false;
}

// Calls on_start once, after the pool exists, and does not keep it. start() depends on that, since
// its callback refers to local variables.
class WorkerPool final : public httplib::TaskQueue {
  public:
    explicit WorkerPool(std::function<void()> on_start) : pool_(kWorkers) { on_start(); }
    void enqueue(std::function<void()> fn) override { pool_.enqueue(std::move(fn)); }
    void shutdown() override { pool_.shutdown(); }

  private:
    httplib::ThreadPool pool_;
};

}  // namespace

// --- RecordedRequest ---------------------------------------------------------------------------

std::string RecordedRequest::header(const std::string& name) const {
    // Header names are compared without regard to case, and the first match wins. A missing header
    // gives an empty string, so has_header() is needed to tell it from an empty one.
    const auto key = lower(name);
    for (const auto& [k, v] : headers) {
        if (lower(k) == key) return v;
    }
    return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
    const auto key = lower(name);
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return lower(h.first) == key; });
}

nlohmann::json RecordedRequest::json_body() const {
    // Invalid JSON gives a discarded value instead of an exception.
    return nlohmann::json::parse(body, nullptr, false);
}

// The pointer leads into this record's own parts, so it must not outlive the record. With repeated
// names the first part is returned.
const RecordedPart* RecordedRequest::part(const std::string& name) const {
    for (const auto& p : parts) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

// --- Gate --------------------------------------------------------------------------------------

void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    cv_.notify_all();
}

bool Gate::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

// Returns at once if the gate is already open, and false if it is still closed when the limit runs
// out. The condition also filters out spurious wakeups.
bool Gate::wait(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
}

// --- Scripted ----------------------------------------------------------------------------------

Scripted Scripted::reply(int status, std::string body, std::string content_type) {
    Scripted s;
    s.kind = Kind::Respond;
    s.status = status;
    s.body = std::move(body);
    s.content_type = std::move(content_type);
    return s;
}

Scripted Scripted::json(int status, const nlohmann::json& body) {
    return Scripted::reply(status, body.dump());
}

Scripted Scripted::redirect(int status, std::string location) {
    Scripted s = Scripted::reply(status, "", "text/plain");
    s.headers.emplace_back("Location", std::move(location));
    return s;
}

Scripted Scripted::drop() {
    Scripted s;
    s.kind = Kind::Drop;
    return s;
}

// All fields keep their defaults, yet the entry still takes a place in the queue: put before
// reply(500), it makes the 500 meet the second request.
Scripted Scripted::normal() {
    return Scripted{};
}

Scripted Scripted::hold(std::shared_ptr<Gate> gate) {
    Scripted s;
    s.gate = std::move(gate);
    return s;
}

Scripted Scripted::delayed(std::chrono::milliseconds d) {
    Scripted s;
    s.delay = d;
    return s;
}

Scripted Scripted::with_gate(std::shared_ptr<Gate> g) && {
    gate = std::move(g);
    return std::move(*this);
}

Scripted Scripted::when(std::function<bool(const RecordedRequest&)> accept) && {
    match = std::move(accept);
    return std::move(*this);
}

// Replaces any condition set by when(). The prefix is compared with the path as sent, still
// escaped and without the query, and it also matches longer names: "/faxes/1" accepts "/faxes/12".
Scripted Scripted::for_path(std::string prefix) && {
    match = [prefix = std::move(prefix)](const RecordedRequest& r) {
        return r.path.rfind(prefix, 0) == 0;
    };
    return std::move(*this);
}

Scripted Scripted::with_delay(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
}

// --- StandinServer -----------------------------------------------------------------------------

StandinServer::StandinServer() : server_(std::make_unique<httplib::Server>()) {
    // One request per connection: a client that reuses a connection may silently resend a
    // request whose connection was dropped, which would hide the drop from the code under test.
    server_->set_keep_alive_max_count(1);
    server_->set_read_timeout(5, 0);
    server_->set_payload_max_length(256u << 20);

    // The first multipart callback opens a part, and the second may run several times for it, so
    // data is appended to the newest part. handle() is called after the whole body has been read,
    // which is why even an upload whose connection is then dropped is recorded complete.
    auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
        RecordedRequest r;
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& file) {
                    r.parts.push_back({file.name, file.filename, file.content_type, 0, {}});
                    return true;
                },
                [&](const char* data, std::size_t len) {
                    r.parts.back().content.append(data, len);
                    r.parts.back().size += len;
                    return true;
                });
        } else {
            reader([&](const char* data, std::size_t len) {
                r.body.append(data, len);
                return true;
            });
        }
        handle(req, res, std::move(r));
    };
    auto without_body = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r;
        r.body = req.body;
        handle(req, res, std::move(r));
    };
    server_->Get(".*", without_body);
    server_->Delete(".*", without_body);
    server_->Post(".*", with_body);
    server_->Put(".*", with_body);
    server_->Patch(".*", with_body);
}

StandinServer::~StandinServer() {
    stop();
}

void StandinServer::start(int port) {
    if (thread_.joinable()) throw std::runtime_error("stand-in already started");
    if (port == 0) {
        // Binding happens on the caller's thread, so a failure is thrown from here and port_ is
        // known before the server thread exists.
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("stand-in: cannot bind 127.0.0.1");
    } else {
        if (!server_->bind_to_port("127.0.0.1", port)) {
            throw std::runtime_error("stand-in: cannot bind 127.0.0.1:" + std::to_string(port));
        }
        port_ = port;
    }
    // The task queue is made right after the server marks itself running, which is the moment
    // stop() becomes effective; waiting for it keeps a quick start/stop from hanging.
    std::mutex m;
    std::condition_variable cv;
    bool listening = false;
    server_->new_task_queue = [&m, &cv, &listening]() -> httplib::TaskQueue* {
        return new WorkerPool([&] {
            // Notifying under the lock matters: start() cannot wake, return and destroy these
            // local variables until the lock is released.
            std::lock_guard lock(m);
            listening = true;
            cv.notify_all();
        });
    };
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return listening; });
    // The hook above refers to this frame; the server has used it and must not reach it again.
    server_->new_task_queue = [] { return new WorkerPool([] {}); };
}

void StandinServer::stop() {
    {
        // Workers waiting at a gate would keep the join below from finishing, so the gates are
        // opened first. The lock is released before joining, because requests that are finishing
        // still need it in leave().
        std::lock_guard lock(mutex_);
        for (auto& gate : gates_) gate->open();
    }
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

bool StandinServer::running() const {
    return thread_.joinable() && server_->is_running();
}

std::string StandinServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void StandinServer::script(const std::string& endpoint, Scripted answer) {
    std::lock_guard lock(mutex_);
    // The gate is kept apart from the script because a script leaves the queue once it is taken,
    // and stop() must still be able to release the request held by it.
    if (answer.gate) gates_.push_back(answer.gate);
    queues_[endpoint].push_back(std::move(answer));
}

void StandinServer::set_override(const std::string& endpoint, Scripted answer) {
    std::lock_guard lock(mutex_);
    if (answer.gate) gates_.push_back(answer.gate);
    overrides_[endpoint] = std::move(answer);
}

void StandinServer::clear_override(const std::string& endpoint) {
    std::lock_guard lock(mutex_);
    overrides_.erase(endpoint);
}

void StandinServer::clear_scripts() {
    // The gates are left alone, so requests already held can still be released by stop().
    std::lock_guard lock(mutex_);
    queues_.clear();
    overrides_.clear();
}

std::vector<RecordedRequest> StandinServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> StandinServer::requests_to(const std::string& endpoint) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
                 [&](const RecordedRequest& r) { return r.endpoint == endpoint; });
    return out;
}

std::size_t StandinServer::request_count(const std::string& endpoint) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(),
                      [&](const RecordedRequest& r) { return r.endpoint == endpoint; }));
}

void StandinServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    // Requests still being answered will call leave() later, so their count must stay. With 2 in
    // flight and a former peak of 5, the maximum restarts at 2, not at 0.
    for (auto& [name, c] : in_flight_) c.maximum = c.current;
}

bool StandinServer::wait_for_requests(const std::string& endpoint, std::size_t n,
                                      std::chrono::milliseconds limit) const {
    // Arrival is what counts, not the answer, so this can return while the requests are still held
    // at a gate. Requests removed by clear_requests() no longer count.
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(
                   requests_.begin(), requests_.end(),
                   [&](const RecordedRequest& r) { return r.endpoint == endpoint; })) >= n;
    });
}

Concurrency StandinServer::concurrency(const std::string& endpoint) const {
    std::lock_guard lock(mutex_);
    auto it = in_flight_.find(endpoint);
    return it == in_flight_.end() ? Concurrency{} : it->second;
}

void StandinServer::on(const std::string& endpoint, Handler handler) {
    handlers_[endpoint] = std::move(handler);
}

void StandinServer::reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

std::optional<Scripted> StandinServer::next_script(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto q = queues_.find(request.endpoint);
    if (q != queues_.end()) {
        // Takes the first entry that accepts the request and leaves earlier ones in place. With a
        // 503 for "/a" queued ahead of an unconditional 401, a request for "/b" gets the 401 and
        // the 503 keeps waiting. Conditions run with the mutex held, so they must not call methods
        // that lock it.
        for (auto it = q->second.begin(); it != q->second.end(); ++it) {
            if (!it->match || it->match(request)) {
                Scripted s = std::move(*it);
                q->second.erase(it);
                return s;
            }
        }
    }
    auto o = overrides_.find(request.endpoint);
    // An override is copied, not removed, so it answers every matching request until it is cleared
    // or replaced.
    if (o != overrides_.end() && (!o->second.match || o->second.match(request))) return o->second;
    return std::nullopt;
}

void StandinServer::record(const RecordedRequest& r) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
        auto& c = in_flight_[r.endpoint];
        c.current += 1;
        c.maximum = std::max(c.maximum, c.current);
    }
    arrived_.notify_all();
}

void StandinServer::leave(const std::string& endpoint) {
    std::lock_guard lock(mutex_);
    in_flight_[endpoint].current -= 1;
}

void StandinServer::handle(const httplib::Request& req, httplib::Response& res, RecordedRequest r) {
    // The raw target keeps percent escapes that httplib has already decoded in req.path.
    // "/faxes?page=1" is split into path "/faxes" and query "page=1"; without a question mark the
    // whole target is the path.
    const std::string& target = req.target.empty() ? req.path : req.target;
    const auto q = target.find('?');
    r.method = req.method;
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.received = std::chrono::steady_clock::now();
    r.endpoint = router_ ? router_(r.method, r.path) : "";
    const std::string endpoint = r.endpoint;

    record(r);
    // Lowers the in-flight count on every way out, early returns and exceptions included. Time
    // spent at a gate or in a delay therefore counts as in flight.
    struct Leave {
        StandinServer* self;
        std::string endpoint;
        ~Leave() { self->leave(endpoint); }
    } leave_guard{this, endpoint};

    auto scripted = next_script(r);
    if (scripted) {
        if (scripted->gate) scripted->gate->wait();
        if (scripted->delay.count() > 0) std::this_thread::sleep_for(scripted->delay);
        // Checked after the gate and the delay, so a drop can be combined with either and cuts the
        // connection only when the wait is over.
        if (scripted->kind == Scripted::Kind::Drop) {
            if (!drop_connection(req)) {
                std::cerr << "stand-in: could not find the connection to drop\n";
                reply_json(res, 599, {{"detail", "stand-in could not drop the connection"}});
            }
            return;
        }
        if (scripted->kind == Scripted::Kind::Respond) {
            res.status = scripted->status;
            for (const auto& [k, v] : scripted->headers) res.set_header(k, v);
            res.set_content(scripted->body, scripted->content_type);
            return;
        }
    }
    auto h = handlers_.find(endpoint);
    if (endpoint.empty() || h == handlers_.end()) {
        reply_json(res, 404, {{"detail", "not found"}});
        return;
    }
    // A handler that throws, for example on JSON of the wrong type, becomes a 500 carrying the
    // message.
    try {
        h->second(req, res, r);
    } catch (const std::exception& e) {
        reply_json(res, 500, {{"detail", std::string("stand-in error: ") + e.what()}});
    }
}

// --- URL helpers -------------------------------------------------------------------------------

std::string percent_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the percent sign. "%40" gives 4 * 16 + 0 = 64, which is "@",
        // while a cut-off "%4" or an invalid "%zz" is kept as it stands. A plus sign is not turned
        // into a space.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string> path_segments(const std::string& raw_path) {
    std::vector<std::string> out;
    std::size_t start = raw_path.empty() || raw_path[0] != '/' ? 0 : 1;
    // Splitting comes before decoding, so "/faxes/a%2Fb" gives "faxes" and "a/b". The comparison
    // includes the end of the text, so "/a/" yields "a" and an empty segment, and an empty path
    // yields one empty segment.
    while (start <= raw_path.size()) {
        auto slash = raw_path.find('/', start);
        auto end = slash == std::string::npos ? raw_path.size() : slash;
        out.push_back(percent_decode(raw_path.substr(start, end - start)));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

}  // namespace quorvel::standins
