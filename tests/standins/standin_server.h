#pragma once
// Common machinery of the loopback stand-ins: a cpp-httplib server on 127.0.0.1 with scripted
// faults per endpoint and a record of every request.
//
// How a test uses it (the same on AccountStandin and FaxServiceStandin):
//
//   AccountStandin account;          // not listening yet
//   account.start();                 // binds 127.0.0.1 on a free port, returns once listening
//   account.base_url();              // "http://127.0.0.1:<port>", no trailing slash
//
//   // Script the next answers of one endpoint; once the queue is empty the endpoint does its
//   // normal work again. Endpoint names are the constants of each stand-in (account::kBearer...).
//   account.script(account::kBearer, Scripted::reply(500, R"({"detail":"down"})"));
//   account.script(account::kBearer, Scripted::drop());          // close without an answer
//   fax.script(fax::kFaxList, Scripted::reply(401).for_path("/users/b@x/faxes/outbound"));
//   auto gate = std::make_shared<Gate>();
//   account.script(account::kBearer, Scripted::hold(gate));       // wait, then answer normally
//   account.wait_for_requests(account::kBearer, 1);              // the request has arrived
//   gate->open();                                                 // let it go on
//
//   // A sticky script answers every request until cleared (the queue still goes first):
//   account.set_override(account::kInit, Scripted::reply(503, "busy"));
//   account.clear_override(account::kInit);
//
//   // Every request is recorded, in arrival order, with its endpoint name:
//   for (const RecordedRequest& r : account.requests_to(account::kInit)) { r.json_body(); }
//   account.concurrency(account::kBearer);   // {current, maximum} requests in flight
//
// Delays: `Scripted::delay(ms)` really waits (keep it to a few milliseconds); anything longer is
// a Gate that the test opens. `stop()` opens every gate, so a forgotten gate never hangs a test.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvel::standins {

// One part of a recorded multipart/form-data body.
struct RecordedPart {
    std::string name;
    std::string filename;      // empty for a text part
    std::string content_type;  // empty when the part named none
    std::size_t size = 0;
    std::string content;
};

struct RecordedRequest {
    std::string endpoint;  // the stand-in's endpoint name, "" when no route matched
    std::string method;
    std::string path;                                // as sent, still percent-encoded
    std::string query;                               // the raw text after "?", "" when none
    std::multimap<std::string, std::string> params;  // decoded query values
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // empty for a multipart body (see parts)
    std::vector<RecordedPart> parts;
    std::chrono::steady_clock::time_point received;

    // First header of that name (case-insensitive), "" when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
    // The body parsed as JSON; a discarded value when it is not JSON.
    nlohmann::json json_body() const;
    const RecordedPart* part(const std::string& name) const;
};

// A one-shot latch a scripted answer waits on until the test opens it.
class Gate {
  public:
    void open();
    bool is_open() const;
    // Waits until opened or until `limit` passed; true when opened.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool open_ = false;
};

// One scripted answer of an endpoint.
struct Scripted {
    enum class Kind { Respond, Drop, Normal };
    Kind kind = Kind::Normal;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // real wait before answering: a few ms at most
    std::shared_ptr<Gate> gate;          // waited on before answering
    // Only requests it accepts take this answer; the others pass it by in the queue.
    std::function<bool(const RecordedRequest&)> match;

    // Answer with this status and body (JSON unless another content type is given).
    static Scripted reply(int status, std::string body = "",
                          std::string content_type = "application/json");
    static Scripted json(int status, const nlohmann::json& body);
    // A redirect to `location` (301, 302, 303, 307 or 308).
    static Scripted redirect(int status, std::string location);
    // Close the connection without writing any answer.
    static Scripted drop();
    // Do the endpoint's normal work, after the delay or gate.
    static Scripted normal();
    static Scripted hold(std::shared_ptr<Gate> gate);
    static Scripted delayed(std::chrono::milliseconds d);

    Scripted with_gate(std::shared_ptr<Gate> g) &&;
    Scripted with_delay(std::chrono::milliseconds d) &&;
    Scripted when(std::function<bool(const RecordedRequest&)> accept) &&;
    // Only for requests whose raw path (still percent-encoded, no query) starts with `prefix`,
    // e.g. one mailbox's fax lists: "/users/101@fax.test/faxes/outbound".
    Scripted for_path(std::string prefix) &&;
};

struct Concurrency {
    int current = 0;
    int maximum = 0;
};

class StandinServer {
  public:
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;
    virtual ~StandinServer();

    // Binds 127.0.0.1 on `port` (0: a free one) and serves on a thread of its own; returns once
    // the server accepts connections. Throws std::runtime_error when the port cannot be bound.
    void start(int port = 0);
    // Stops serving and joins the thread; opens every gate first. Safe to call twice.
    void stop();
    bool running() const;
    int port() const { return port_; }
    std::string base_url() const;

    void script(const std::string& endpoint, Scripted answer);
    void set_override(const std::string& endpoint, Scripted answer);
    void clear_override(const std::string& endpoint);
    // Drops every queued script and override.
    void clear_scripts();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& endpoint) const;
    std::size_t request_count(const std::string& endpoint) const;
    void clear_requests();
    // Blocks until `endpoint` has received at least `n` requests (since the last clear) or the
    // limit passed; true when they arrived. The arrival is recorded before any scripted wait.
    bool wait_for_requests(const std::string& endpoint, std::size_t n,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    Concurrency concurrency(const std::string& endpoint) const;

  protected:
    StandinServer();

    using Handler =
        std::function<void(const httplib::Request&, httplib::Response&, RecordedRequest&)>;
    // Chooses the endpoint name of a request ("" when it matches no endpoint: HTTP 404).
    using Router = std::function<std::string(const std::string& method, const std::string& path)>;

    void set_router(Router router) { router_ = std::move(router); }
    void on(const std::string& endpoint, Handler handler);

    // Where the stand-ins' subclasses answer JSON.
    static void reply_json(httplib::Response& res, int status, const nlohmann::json& body);

  private:
    void handle(const httplib::Request& req, httplib::Response& res, RecordedRequest record);
    std::optional<Scripted> next_script(const RecordedRequest& request);
    void record(const RecordedRequest& r);
    void leave(const std::string& endpoint);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    Router router_;
    std::map<std::string, Handler> handlers_;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<std::string, std::deque<Scripted>> queues_;
    std::map<std::string, Scripted> overrides_;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, Concurrency> in_flight_;
    std::vector<std::shared_ptr<Gate>> gates_;
};

// Percent-decodes one URL component ("+" stays "+").
std::string percent_decode(const std::string& text);
// Splits "/a/b%2Fc/d" into decoded segments {"a", "b/c", "d"}.
std::vector<std::string> path_segments(const std::string& raw_path);

}  // namespace quorvel::standins
