#include "integrations/liberty_listener.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include <fmt/format.h>
#include <asio.hpp>

#include "logging/sidecar_log.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::libertyrx";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// How long a refused client may still send before its connection is closed: long enough for it
// to read the refusal rather than a reset.
constexpr auto kRefusalLinger = std::chrono::seconds(1);
constexpr std::size_t kBodyChunk = 64 * 1024;

using asio::ip::tcp;

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // The cast matters: std::tolower is undefined for a negative char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What one client address holds.
struct PeerUse {
    int connections = 0;
    std::size_t body_bytes = 0;
};

// What the connections of one listener share; touched only on its io thread, and outliving
// every connection in its io_context.
struct Shared {
    LibertyRequests* requests = nullptr;
    LibertyLimits limits;
    asio::thread_pool* workers = nullptr;
    int open_connections = 0;
    int refusing = 0;
    std::size_t body_bytes_held = 0;                    // declared lengths of the bodies being read
    std::map<std::string, PeerUse, std::less<>> peers;  // only addresses with a connection open
};

// An address that is not allowed: told so at once and closed, without a place of its own.
class Refusal : public std::enable_shared_from_this<Refusal> {
  public:
    // Counted here and uncounted in the destructor, so `refusing` is the number of living objects.
    // A copy would upset that count.
    Refusal(tcp::socket socket, Shared& shared)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(shared) {
        ++shared_.refusing;
    }
    ~Refusal() { --shared_.refusing; }
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;

    void start() {
        // Kept in a member because async_write does not copy the bytes; they must last until the
        // write ends.
        reply_ = http_response_bytes({403, Json{{"error", kRefusedAddressText}}});
        timer_.expires_after(kRefusalLinger);
        // Runs on cancellation too, when close() is called a second time, which does no harm.
        timer_.async_wait([self = shared_from_this()](std::error_code) { self->close(); });
        asio::async_write(socket_, asio::buffer(reply_),
                          [self = shared_from_this()](std::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              std::error_code ignored;
                              // Ends the sending side alone: the client sees the end of the reply
                              // while its own data can still be read.
                              self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                              self->drain();
                          });
    }

  private:
    // Whatever the client still sends is read and dropped, so closing does not reset the
    // connection before the refusal was read.
    void drain() {
        // Goes on until the client closes, which arrives as an error, or the timer closes the
        // socket. The contents of sink_ are not used.
        socket_.async_read_some(asio::buffer(sink_),
                                [self = shared_from_this()](std::error_code ec, std::size_t) {
                                    if (ec) return self->close();
                                    self->drain();
                                });
    }

    void close() {
        std::error_code ignored;
        socket_.close(ignored);
        // The timer's handler holds a reference to this object; cancelling lets it go now instead
        // of after the full linger.
        timer_.cancel();
    }

    // Must stay ahead of timer_: members are built in declaration order, and the timer takes its
    // executor from this socket, the constructor's argument having been moved from by then.
    tcp::socket socket_;
    asio::steady_timer timer_;
    Shared& shared_;
    std::string reply_;
    std::array<char, 4096> sink_{};
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, std::string peer, Shared& shared)
        : socket_(std::move(socket)),
          deadline_(socket_.get_executor()),
          rate_check_(socket_.get_executor()),
          buffer_(kLibertyMaxHeadBytes),
          peer_(std::move(peer)),
          shared_(shared),
          use_(&shared_.peers[peer_]) {
        ++shared_.open_connections;
        ++use_->connections;
    }
    ~Connection() {
        --shared_.open_connections;
        shared_.body_bytes_held -= body_reserved_;
        use_->body_bytes -= body_reserved_;
        if (--use_->connections == 0) shared_.peers.erase(peer_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() {
        started_ = std::chrono::steady_clock::now();
        arm_deadline(started_ + shared_.limits.head_deadline);
        read_head();
    }

  private:
    void arm_deadline(std::chrono::steady_clock::time_point at) {
        deadline_.expires_at(at);
        deadline_.async_wait([self = shared_from_this()](std::error_code e) {
            if (!e && !self->taking_) self->socket_.close();
        });
    }

    void read_head() {
        // May read beyond the blank line. head_bytes counts up to and including it, and what
        // follows in buffer_ is the start of the body.
        asio::async_read_until(
            socket_, buffer_, "\r\n\r\n",
            [self = shared_from_this()](std::error_code ec, std::size_t head_bytes) {
                if (ec == asio::error::not_found) {
                    return self->answer({413, Json{{"error", "the headers are too large"}}});
                }
                if (ec) return self->drop();
                self->on_head(head_bytes);
            });
    }

    void on_head(std::size_t head_bytes) {
        std::string head_text(
            asio::buffers_begin(buffer_.data()),
            asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(head_bytes));
        buffer_.consume(head_bytes);
        auto head = parse_http_head(head_text);
        if (!head) return answer({400, Json{{"error", "malformed request"}}});
        if (auto refused = shared_.requests->check_head(*head, peer_)) return answer(*refused);
        head_ = std::move(*head);
        // check_head has made sure the length is a number within bounds.
        length_ = std::stoull(head_.headers["content-length"]);
        if (shared_.body_bytes_held + length_ > shared_.limits.max_body_bytes_held ||
            use_->body_bytes + length_ > shared_.limits.max_body_bytes_held_per_peer) {
            slog::warn(kTarget, "request from {} turned away: other requests are being read",
                       peer_);
            return answer({503, Json{{"error", "busy with other requests; try again shortly"}}});
        }
        body_reserved_ = length_;
        shared_.body_bytes_held += length_;
        use_->body_bytes += length_;
        arm_deadline(started_ + shared_.limits.connection_deadline);

        const std::size_t have = std::min(buffer_.size(), length_);
        append_body(static_cast<const char*>(buffer_.data().data()), have);
        buffer_.consume(buffer_.size());
        if (body_.size() == length_) return take();
        // Many HTTP clients (.NET's among them) hold a large body back until told to go on.
        auto expect = head_.headers.find("expect");
        if (expect != head_.headers.end() && lower_ascii(expect->second) == "100-continue") {
            asio::async_write(socket_, asio::buffer(kContinue),
                              [self = shared_from_this()](std::error_code ec, std::size_t) {
                                  if (ec) return self->drop();
                                  self->arm_rate_check();
                                  self->read_body();
                              });
            return;
        }
        arm_rate_check();
        read_body();
    }

    // A client that trickles its body would hold its share of memory until the connection
    // deadline; each window it must have sent a fair part of what is still missing.
    void arm_rate_check() {
        if (shared_.limits.min_body_bytes_per_window == 0) return;
        checked_at_ = body_.size();
        rate_check_.expires_after(shared_.limits.rate_window);
        rate_check_.async_wait([self = shared_from_this()](std::error_code e) {
            if (e || self->taking_) return;
            const std::size_t came = self->body_.size() - self->checked_at_;
            const std::size_t due = std::min(self->shared_.limits.min_body_bytes_per_window,
                                             self->length_ - self->checked_at_);
            if (came < due) {
                slog::warn(kTarget, "closed a request from {}: its body came too slowly",
                           self->peer_);
                return self->drop();
            }
            self->arm_rate_check();
        });
    }

    // The body grows with what arrives, never past its declared length, so a client that
    // declares a large body and sends little holds little.
    void append_body(const char* data, std::size_t n) {
        const std::size_t need = body_.size() + n;
        if (need > body_.capacity()) {
            // Doubling keeps the number of reallocations low, and the cap stops it at the declared
            // length. With length_ 1,000,000 and a full capacity of 600,000, the next 65,536 bytes
            // ask for 1,000,000 rather than 1,200,000.
            body_.reserve(std::min(length_, std::max(need, 2 * body_.capacity())));
        }
        body_.append(data, n);
    }

    void read_body() {
        if (chunk_.empty()) chunk_.resize(std::min(kBodyChunk, length_ - body_.size()));
        // Asking for no more than what is missing lets the size test below meet length_ exactly.
        // For 100,000 declared bytes with 1,000 already here, a first read that fills the
        // 65,536-byte chunk leaves 33,464 to ask for.
        const std::size_t want = std::min(chunk_.size(), length_ - body_.size());
        socket_.async_read_some(asio::buffer(chunk_.data(), want),
                                [self = shared_from_this()](std::error_code ec, std::size_t n) {
                                    if (ec) return self->drop();
                                    self->append_body(self->chunk_.data(), n);
                                    if (self->body_.size() == self->length_) return self->take();
                                    self->read_body();
                                });
    }

    // Taking a fax decodes and stores up to the largest body: done on a worker, so the other
    // clients' sockets are served meanwhile. Only the io thread ever holds the last reference,
    // since the connection's counts live there. The deadlines bound what the client sends; once
    // the request is in, closing would keep from it the answer to a fax that may be queued,
    // and it would send that fax again.
    void take() {
        chunk_ = {};
        taking_ = true;
        deadline_.cancel();
        rate_check_.cancel();
        asio::post(
            *shared_.workers, [self = shared_from_this(), io = socket_.get_executor()]() mutable {
                HttpAnswer a = self->shared_.requests->take(self->head_, self->body_, self->peer_);
                asio::post(io, [self = std::move(self), a = std::move(a)] {
                    self->body_ = {};
                    self->answer(a);
                });
            });
    }

    // The answer is turned into bytes before this returns, so callers may pass a temporary. A
    // failed write is handled like a finished one, since the connection closes either way.
    void answer(const HttpAnswer& a) {
        reply_ = http_response_bytes(a);
        asio::async_write(socket_, asio::buffer(reply_),
                          [self = shared_from_this()](std::error_code, std::size_t) {
                              std::error_code ignored;
                              self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
                              self->drop();
                          });
    }

    // Frees the connection's place at once rather than when its deadline passes.
    void drop() {
        std::error_code ignored;
        socket_.close(ignored);
        deadline_.cancel();
        rate_check_.cancel();
    }

    tcp::socket socket_;
    asio::steady_timer deadline_;
    asio::steady_timer rate_check_;
    asio::streambuf buffer_;
    std::string peer_;
    Shared& shared_;
    PeerUse* use_;  // its entry stays while this connection is open
    std::chrono::steady_clock::time_point started_{};
    HttpHead head_;
    std::size_t length_ = 0;
    std::size_t body_reserved_ = 0;
    std::size_t checked_at_ = 0;  // body bytes at the last rate check
    bool taking_ = false;
    std::string body_;
    std::vector<char> chunk_;
    std::string reply_;
};

}  // namespace

struct LibertyListener::Server {
    explicit Server(const LibertyLimits& limits)
        : workers(static_cast<std::size_t>(std::max(1, limits.take_workers))) {
        shared.limits = limits;
        shared.workers = &workers;
    }

    Shared shared;  // outlives the connections in `io`
    asio::io_context io;
    asio::thread_pool workers;  // joined before `io` goes: they post their answers to it
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread thread;

    // Starts itself again after each client, so io.run() does not run out of work. A failed accept
    // is passed over; cancelling or closing the acceptor ends the chain.
    void accept() {
        acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (!ec) admit(std::move(socket));
            accept();
        });
    }

    // The address is checked before the connection takes a place: clients that may not send
    // faxes here cannot crowd out those that may.
    void admit(tcp::socket socket) {
        std::error_code ec;
        auto endpoint = socket.remote_endpoint(ec);
        if (ec) return;
        std::string peer = endpoint.address().to_string();
        const int limit = shared.limits.max_connections;
        if (!shared.requests->admits(peer)) {
            if (shared.refusing < limit)
                std::make_shared<Refusal>(std::move(socket), shared)->start();
            return;
        }
        // Over a bound the socket is closed as it goes out of scope.
        if (shared.open_connections >= limit) return;
        auto use = shared.peers.find(peer);
        if (use != shared.peers.end() &&
            use->second.connections >= shared.limits.max_connections_per_peer) {
            return;
        }
        std::make_shared<Connection>(std::move(socket), std::move(peer), shared)->start();
    }

    ~Server() {
        io.stop();
        if (thread.joinable()) thread.join();
        // A fax being taken is finished; those still waiting are dropped with their connections,
        // whose clients then see no answer and may send them again.
        workers.stop();
        workers.join();
    }
};

LibertyListener::LibertyListener(LibertyRequests& requests, LibertyLimits limits)
    : requests_(requests), limits_(limits) {}

LibertyListener::~LibertyListener() {
    stop();
}

tl::expected<void, std::string> LibertyListener::start(std::int64_t port) {
    if (port < 1 || port > 65535) {
        return tl::unexpected(fmt::format("Port {} is outside 1 to 65535", port));
    }
    std::lock_guard guard(lock_);
    if (server_ && server_->port == port) return {};
    server_.reset();
    auto server = std::make_unique<Server>(limits_);
    server->shared.requests = &requests_;
    std::error_code ec;
    const tcp::endpoint endpoint(tcp::v4(), static_cast<std::uint16_t>(port));
    server->acceptor.open(endpoint.protocol(), ec);
    if (!ec) server->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) server->acceptor.bind(endpoint, ec);
    if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        slog::error(kTarget, "cannot listen on port {}: {}", port, ec.message());
        return tl::unexpected(fmt::format("Cannot listen on port {}: {}", port, ec.message()));
    }
    server->port = server->acceptor.local_endpoint().port();
    server->accept();
    server->thread = std::thread([s = server.get()] { s->io.run(); });
    slog::info(kTarget, "listening for LibertyRx fax requests on port {}", server->port);
    server_ = std::move(server);
    return {};
}

// Not to be called from the io thread: destroying the server joins that thread, which cannot wait
// for itself.
void LibertyListener::stop() {
    std::lock_guard guard(lock_);
    if (!server_) return;
    slog::info(kTarget, "LibertyRx listener on port {} stopped", server_->port);
    server_.reset();
}

bool LibertyListener::running() const {
    std::lock_guard guard(lock_);
    return server_ != nullptr;
}

std::uint16_t LibertyListener::port() const {
    std::lock_guard guard(lock_);
    return server_ ? server_->port : 0;
}

}  // namespace quorvel::fax_sidecar
