/*
 * Turns an ApiError into one line of text chosen by its kind; the missing-credential kinds have
 * fixed texts and ignore `text` and `status`.
 */
#include "api/api_error.h"

#include <fmt/format.h>

namespace quorvel {

std::string api_error_message(const ApiError& e) {
    switch (e.kind) {
        case ApiError::Kind::Http:
            return fmt::format("http: {}", e.text);
        case ApiError::Kind::HttpStatus:
            // Status 404 with the text "Not Found" gives "http 404: Not Found".
            return fmt::format("http {}: {}", e.status, e.text);
        case ApiError::Kind::JsonDecode:
            return fmt::format("json decode: {}", e.text);
        case ApiError::Kind::NoBearerToken:
            return "no bearer token \u2014 authenticate first";
        case ApiError::Kind::NoJwtToken:
            return "no JWT token \u2014 authenticate first";
        case ApiError::Kind::NoFaxUser:
            return "no fax_user configured";
        case ApiError::Kind::UnexpectedResponse:
            return fmt::format("unexpected response: {}", e.text);
    }
    // Reached only if `kind` holds a value that no case above handles.
    return "unexpected response: unknown error";
}

}  // namespace quorvel
