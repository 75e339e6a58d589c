#pragma once
// The fax-service module's one error type. Every fax command that fails rejects with
// `api_error_message` of one of these; the account-assignment commands share it.
#include <cstdint>
#include <string>

namespace quorvel {

struct HttpError;  // http/http_error.h

struct ApiError {
    enum class Kind {
        Http,        // transport error of the HTTP client
        HttpStatus,  // a status the caller treats as failure
        JsonDecode,  // a reply body that is not the JSON expected
        NoBearerToken,
        NoJwtToken,
        NoFaxUser,
        UnexpectedResponse,  // everything else, with a text of its own
    };
    Kind kind;
    std::uint16_t status = 0;  // HttpStatus only
    std::string text;          // the payload text (transport error, body, decoder text, ...)

    static ApiError http(std::string transport_error) {
        return {Kind::Http, 0, std::move(transport_error)};
    }
    static ApiError http_status(std::uint16_t status, std::string body) {
        return {Kind::HttpStatus, status, std::move(body)};
    }
    static ApiError json_decode(std::string what) { return {Kind::JsonDecode, 0, std::move(what)}; }
    static ApiError no_bearer_token() { return {Kind::NoBearerToken, 0, {}}; }
    static ApiError no_jwt_token() { return {Kind::NoJwtToken, 0, {}}; }
    static ApiError no_fax_user() { return {Kind::NoFaxUser, 0, {}}; }
    static ApiError unexpected(std::string text) {
        return {Kind::UnexpectedResponse, 0, std::move(text)};
    }

    bool operator==(const ApiError&) const = default;
};

// "http: {}", "http {}: {}", "json decode: {}", "no bearer token — authenticate first", ...
std::string api_error_message(const ApiError& e);

// Total: every HTTP-layer failure has an ApiError. The two auth-unavailable reasons of the HTTP
// layer become the "authenticate first" errors.
ApiError api_error_from_http(HttpError e);

}  // namespace quorvel
