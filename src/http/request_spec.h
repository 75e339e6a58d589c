#pragma once
// One outgoing request as the HTTP layer's callers describe it, and the answer they get back.
//
//   auto spec = qvapi_post(http, "/assignments.list");
//   auto json = RequestSpec::with_json(std::move(spec), Json::object())
//                   .and_then([](RequestSpec s) { return send_for_json(std::move(s)); });
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.h"
#include "http/http_error.h"

namespace quorvel {

class HttpMiddleware;

using Bytes = std::vector<std::uint8_t>;

enum class HttpMethod { Get, Post, Put, Delete };
std::string_view http_method_name(HttpMethod m);

// Which token of the token cache goes into the Authorization header.
enum class AuthMode { None, Jwt, Bearer };

// A multipart/form-data form: named parts in order, each a text field or a file.
class MultipartForm {
  public:
    struct Part {
        std::string name;
        std::string data;                     // the text, or the file's bytes
        std::optional<std::string> filename;  // set for file parts
        std::optional<std::string> content_type;
    };

    MultipartForm& text(std::string name, std::string value);
    MultipartForm& file(std::string name, std::string filename, std::string content_type,
                        std::string data);
    const std::vector<Part>& parts() const { return parts_; }

  private:
    std::vector<Part> parts_;
};

// The request body. A multipart form is handed to the client by the first attempt and the body
// remembers only that it was multipart: a form is never sent twice nor sent without its parts.
class RequestBody {
  public:
    struct Bytes {
        quorvel::Bytes data;
        std::string content_type;
    };
    struct Multipart {
        std::optional<MultipartForm> form;  // empty once sent
    };

    RequestBody() = default;
    static RequestBody none() { return {}; }
    static RequestBody json(Json value);
    static RequestBody bytes(quorvel::Bytes data, std::string content_type);
    static RequestBody multipart(MultipartForm form);

    bool is_none() const { return std::holds_alternative<std::monostate>(value_); }
    bool is_multipart() const { return std::holds_alternative<Multipart>(value_); }
    const Json* json_value() const { return std::get_if<Json>(&value_); }
    const Bytes* bytes_value() const { return std::get_if<Bytes>(&value_); }
    // Takes the form out (nullopt when it was sent already or the body is not multipart).
    std::optional<MultipartForm> take_multipart();

  private:
    std::variant<std::monostate, Json, Bytes, Multipart> value_;
};

struct RequestSpec {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent after Authorization
    RequestBody body;
    std::chrono::milliseconds timeout{15000};  // total time of one attempt
    HttpMethod method = HttpMethod::Get;
    std::shared_ptr<HttpMiddleware> middleware;
    bool refresh_on_401 = false;
    AuthMode auth = AuthMode::None;

    // Replaces the body with `value` as JSON. Fails with InvalidResponse (the serialiser's text)
    // when the value cannot be written, e.g. a string that is not UTF-8.
    static tl::expected<RequestSpec, HttpError> with_json(RequestSpec spec, Json value);
};

// The answer of one request, whatever its status. The body is read whole while the request runs;
// `body_error` holds the client's text when the body could not be read after the status arrived.
struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    std::optional<std::string> body_error;

    bool ok() const { return status >= 200 && status <= 299; }
    // The body as text; the empty text when it could not be read.
    std::string text() const { return body_error ? std::string() : body; }
    // The body, or Network with the client's error.
    tl::expected<Bytes, HttpError> bytes() const;
    // The body parsed as JSON, or Network with the client's or the parser's error.
    tl::expected<Json, HttpError> json() const;
};

// Account backend requests: url = the backend base URL + `path`, no headers, no body, 15 s,
// auth Jwt, refresh_on_401 true. Callers change fields afterwards where they need to.
RequestSpec qvapi_get(const std::shared_ptr<HttpMiddleware>& http, std::string_view path);
RequestSpec qvapi_post(const std::shared_ptr<HttpMiddleware>& http, std::string_view path);

}  // namespace quorvel
