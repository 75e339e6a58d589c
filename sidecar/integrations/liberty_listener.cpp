#include "integrations/liberty_listener.h"

#include <chrono>

#include <fmt/format.h>
#include <asio.hpp>

#include "logging/sidecar_log.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::libertyrx";
// A client that stops sending mid-request loses its connection after this long.
constexpr auto kConnectionDeadline = std::chrono::seconds(30);

using asio::ip::tcp;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, LibertyRequests& requests, int& open_count)
        : socket_(std::move(socket)),
          deadline_(socket_.get_executor()),
          buffer_(kLibertyMaxHeadBytes),
          requests_(requests),
          open_count_(open_count) {
        ++open_count_;
    }
    ~Connection() { --open_count_; }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() {
        std::error_code ec;
        auto endpoint = socket_.remote_endpoint(ec);
        if (ec) return;
        peer_ = endpoint.address().to_string();
        deadline_.expires_after(kConnectionDeadline);
        deadline_.async_wait([self = shared_from_this()](std::error_code e) {
            if (!e) self->socket_.close();
        });
        read_head();
    }

  private:
    void read_head() {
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
        if (auto refused = requests_.check_head(*head, peer_)) return answer(*refused);
        head_ = std::move(*head);
        // check_head has made sure the length is a number within bounds.
        const std::size_t length = std::stoull(head_.headers["content-length"]);
        const std::size_t have = std::min(buffer_.size(), length);
        body_.assign(asio::buffers_begin(buffer_.data()),
                     asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(have));
        buffer_.consume(buffer_.size());
        if (have == length) return answer(requests_.take(head_, body_, peer_));
        body_.resize(length);
        body_have_ = have;
        // Many HTTP clients (.NET's among them) hold a large body back until told to go on.
        auto expect = head_.headers.find("expect");
        if (expect != head_.headers.end() && lower_ascii(expect->second) == "100-continue") {
            asio::async_write(socket_, asio::buffer(kContinue),
                              [self = shared_from_this()](std::error_code ec, std::size_t) {
                                  if (ec) return self->drop();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        asio::async_read(
            socket_, asio::buffer(body_.data() + body_have_, body_.size() - body_have_),
            [self = shared_from_this()](std::error_code ec, std::size_t) {
                if (ec) return self->drop();
                self->answer(self->requests_.take(self->head_, self->body_, self->peer_));
            });
    }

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
    }

    tcp::socket socket_;
    asio::steady_timer deadline_;
    asio::streambuf buffer_;
    LibertyRequests& requests_;
    std::string peer_;
    HttpHead head_;
    std::string body_;
    std::size_t body_have_ = 0;
    std::string reply_;
    int& open_count_;
};

}  // namespace

struct LibertyListener::Server {
    int open_connections = 0;  // only touched on the io thread; outlives the connections in `io`
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread thread;
    LibertyRequests* requests = nullptr;

    void accept() {
        acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (!ec && open_connections >= kLibertyMaxConnections) {
                std::error_code ignored;
                socket.close(ignored);
            } else if (!ec) {
                std::make_shared<Connection>(std::move(socket), *requests, open_connections)
                    ->start();
            }
            accept();
        });
    }

    ~Server() {
        io.stop();
        if (thread.joinable()) thread.join();
    }
};

LibertyListener::LibertyListener(LibertyRequests& requests) : requests_(requests) {}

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
    auto server = std::make_unique<Server>();
    server->requests = &requests_;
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
