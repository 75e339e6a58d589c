/*
 * Builds the request descriptions that the sending code consumes and decodes the answers it
 * returns. A RequestBody holds one of its alternatives at a time, and a multipart form can be
 * taken out of it once. Serialiser and parser exceptions are caught here and turned into HttpError
 * values. The account backend helpers share one builder, so they differ only in the method.
 */
#include "http/request_spec.h"

#include "http/http_middleware.h"

namespace quorvel {

std::string_view http_method_name(HttpMethod m) {
    switch (m) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Delete:
            return "DELETE";
    }
    // Reached only by a value outside the enumeration; the switch covers each named method.
    return "GET";
}

MultipartForm& MultipartForm::text(std::string name, std::string value) {
    // The absent filename is what marks this part as a text field.
    parts_.push_back(Part{std::move(name), std::move(value), std::nullopt, std::nullopt});
    return *this;
}

MultipartForm& MultipartForm::file(std::string name, std::string filename, std::string content_type,
                                   std::string data) {
    parts_.push_back(
        Part{std::move(name), std::move(data), std::move(filename), std::move(content_type)});
    return *this;
}

RequestBody RequestBody::json(Json value) {
    RequestBody b;
    b.value_ = std::move(value);
    return b;
}

RequestBody RequestBody::bytes(quorvel::Bytes data, std::string content_type) {
    RequestBody b;
    // Inside the class, Bytes names the nested struct with its content type, not the plain byte
    // vector.
    b.value_ = Bytes{std::move(data), std::move(content_type)};
    return b;
}

RequestBody RequestBody::multipart(MultipartForm form) {
    RequestBody b;
    b.value_ = Multipart{std::move(form)};
    return b;
}

std::optional<MultipartForm> RequestBody::take_multipart() {
    auto* m = std::get_if<Multipart>(&value_);
    if (m == nullptr) return std::nullopt;
    std::optional<MultipartForm> out = std::move(m->form);
    // Moving from an optional leaves it engaged around an emptied form, so without this reset a
    // second call would return a form with no parts.
    m->form.reset();
    return out;
}

tl::expected<RequestSpec, HttpError> RequestSpec::with_json(RequestSpec spec, Json value) {
    // A trial run whose text is thrown away: a value that cannot be written fails here, before the
    // request is sent. The body keeps the value, and sending serialises it again.
    try {
        (void)value.dump();
    } catch (const std::exception& e) {
        return tl::unexpected(HttpError::invalid_response(e.what()));
    }
    spec.body = RequestBody::json(std::move(value));
    return spec;
}

tl::expected<Bytes, HttpError> HttpResponse::bytes() const {
    if (body_error) return tl::unexpected(HttpError::network(*body_error));
    return Bytes(body.begin(), body.end());
}

tl::expected<Json, HttpError> HttpResponse::json() const {
    // A read error is checked first, so a partial body is never parsed. An empty body is not valid
    // JSON and ends as a Network error, even with a 2xx status.
    if (body_error) return tl::unexpected(HttpError::network(*body_error));
    try {
        return Json::parse(body);
    } catch (const std::exception& e) {
        return tl::unexpected(
            HttpError::network(std::string("error decoding response body: ") + e.what()));
    }
}

namespace {

RequestSpec qvapi_spec(const std::shared_ptr<HttpMiddleware>& http, std::string_view path,
                       HttpMethod method) {
    RequestSpec spec;
    // With no middleware the URL is just the path. Building still succeeds, and send_with_retry
    // then reports the missing client.
    spec.url = (http ? http->qvapi_base_url() : std::string()) + std::string(path);
    spec.method = method;
    if (http) spec.timeout = http->options().request_timeout;
    spec.middleware = http;
    spec.refresh_on_401 = true;
    spec.auth = AuthMode::Jwt;
    return spec;
}

}  // namespace

RequestSpec qvapi_get(const std::shared_ptr<HttpMiddleware>& http, std::string_view path) {
    return qvapi_spec(http, path, HttpMethod::Get);
}

RequestSpec qvapi_post(const std::shared_ptr<HttpMiddleware>& http, std::string_view path) {
    return qvapi_spec(http, path, HttpMethod::Post);
}

}  // namespace quorvel
