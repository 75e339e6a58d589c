#include "server/line_writer.h"

#include <unistd.h>

#include <cerrno>

#include "logging/sidecar_log.h"
#include "sidecar/protocol.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::writer";

// Builds a line with `write`; a value the strict writer refuses (a text that is not UTF-8, such
// as a file name in a log line) is repaired and written again rather than lost.
template <class Write>
std::string build(Write&& write, const Json& value) {
    LineResult line = write(value);
    if (!line) {
        slog::warn(kTarget, "repairing a payload that is not valid UTF-8: {}", line.error());
        line = write(repaired_utf8(value));
    }
    return line ? *line : std::string();
}

}  // namespace

Json repaired_utf8(const Json& value) {
    return Json::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void shield_call_key(std::string& line, bool keep_first) {
    size_t pos = line.find(kSidecarRpcProbe);
    if (keep_first && pos != std::string::npos) pos = line.find(kSidecarRpcProbe, pos + 1);
    while (pos != std::string::npos) {
        // Every character of the match lies inside one JSON string, so escaping is safe.
        std::string escaped;
        for (char c : kSidecarRpcProbe) {
            if (c == '_') {
                escaped += "\\u005f";
            } else {
                escaped += c;
            }
        }
        line.replace(pos, kSidecarRpcProbe.size(), escaped);
        pos = line.find(kSidecarRpcProbe, pos + escaped.size());
    }
}

bool LineWriter::write_result(std::uint64_t id, const Json& result) {
    std::string line = build([&](const Json& v) { return write_rpc_result(id, v); }, result);
    shield_call_key(line, false);
    return write_line(line);
}

bool LineWriter::write_error(std::uint64_t id, std::string_view message) {
    std::string line =
        build([&](const Json& v) { return write_rpc_error(id, v.get_ref<const std::string&>()); },
              Json(std::string(message)));
    shield_call_key(line, false);
    return write_line(line);
}

bool LineWriter::write_event(std::string_view event, const Json& data) {
    std::string line = build([&](const Json& v) { return write_rpc_event(event, v); }, data);
    shield_call_key(line, false);
    return write_line(line);
}

bool LineWriter::write_call(std::uint64_t sidecar_rpc_id, std::string_view method,
                            const Json& params) {
    std::string line =
        build([&](const Json& v) { return write_sidecar_rpc_request(sidecar_rpc_id, method, v); },
              params);
    shield_call_key(line, true);
    return write_line(line);
}

bool LineWriter::broken() const {
    std::lock_guard guard(lock_);
    return broken_;
}

bool LineWriter::write_line(const std::string& line) {
    if (line.empty()) return false;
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
