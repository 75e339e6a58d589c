#include "server/line_writer.h"

#include <unistd.h>

#include <cerrno>

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kProbe = "\"sidecar_rpc_id\"";

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string payload_json(const Json& value) {
    std::string text = compact(value);
    size_t pos = text.find(kProbe);
    if (pos == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    size_t start = 0;
    while (pos != std::string::npos) {
        out.append(text, start, pos - start);
        // Every character of the match lies inside one JSON string, so escaping is safe.
        for (char c : kProbe) {
            if (c == '_') {
                out += "\\u005f";
            } else {
                out += c;
            }
        }
        start = pos + kProbe.size();
        pos = text.find(kProbe, start);
    }
    out.append(text, start, std::string::npos);
    return out;
}

bool LineWriter::write_result(const Json& id, const Json& result) {
    return write_line("{\"id\":" + compact(id) + ",\"result\":" + payload_json(result) + "}");
}

bool LineWriter::write_error(const Json& id, std::string_view message) {
    return write_line("{\"id\":" + compact(id) + ",\"error\":" + payload_json(Json(message)) + "}");
}

bool LineWriter::write_event(std::string_view event, const Json& data) {
    return write_line("{\"event\":" + payload_json(Json(event)) +
                      ",\"data\":" + payload_json(data) + "}");
}

bool LineWriter::write_call(std::uint64_t sidecar_rpc_id, std::string_view method,
                            const Json& params) {
    return write_line("{\"sidecar_rpc_id\":" + std::to_string(sidecar_rpc_id) + ",\"method\":" +
                      payload_json(Json(method)) + ",\"params\":" + payload_json(params) + "}");
}

bool LineWriter::broken() const {
    std::lock_guard guard(lock_);
    return broken_;
}

bool LineWriter::write_line(std::string line) {
    line.push_back('\n');
    std::lock_guard guard(lock_);
    if (broken_) return false;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken_ = true;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace quorvel::fax_sidecar
