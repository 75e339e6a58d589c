/*
 * Builds each outgoing protocol line, masks the call key where it is only payload, and writes the
 * line to the descriptor. The public writers differ in the record they build and in whether the
 * first key is kept; they all end in `write_line`, which holds the lock for the whole line. A
 * failed write sets `broken_` for good, and later writes return false at once.
 */
#include "server/line_writer.h"

#include <unistd.h>

#include <cerrno>

#include "logging/sidecar_log.h"
#include "sidecar/protocol.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::writer";

// The writers replace invalid UTF-8 themselves, so a line they refuse is a fault of ours: it
// is logged, and the empty line is not written.
std::string text_of(LineResult line) {
    if (line) return std::move(*line);
    slog::error(kTarget, "a line could not be written: {}", line.error());
    return {};
}

}  // namespace

void shield_call_key(std::string& line, bool keep_first) {
    // With `keep_first` the search starts behind the first match, so a call's own key must come
    // before its params in the line.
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
        // Continues behind the replacement, which is longer than the match: each underscore grows
        // from one character to six.
        pos = line.find(kSidecarRpcProbe, pos + escaped.size());
    }
}

bool LineWriter::write_result(std::uint64_t id, const Json& result) {
    std::string line = text_of(write_rpc_result(id, result));
    shield_call_key(line, false);
    return write_line(line);
}

bool LineWriter::write_result_text(std::uint64_t id, std::string_view result_text) {
    std::string line = text_of(write_rpc_result_text(id, result_text));
    shield_call_key(line, false);
    return write_line(line);
}

bool LineWriter::write_error(std::uint64_t id, std::string_view message) {
    std::string line = text_of(write_rpc_error(id, message));
    shield_call_key(line, false);
    return write_line(line);
}

bool LineWriter::write_event(std::string_view event, const Json& data) {
    std::string line = text_of(write_rpc_event(event, data));
    shield_call_key(line, false);
    return write_line(line);
}

bool LineWriter::write_call(std::uint64_t sidecar_rpc_id, std::string_view method,
                            const Json& params) {
    std::string line = text_of(write_sidecar_rpc_request(sidecar_rpc_id, method, params));
    shield_call_key(line, true);
    return write_line(line);
}

bool LineWriter::broken() const {
    std::lock_guard guard(lock_);
    return broken_;
}

bool LineWriter::write_line(const std::string& line) {
    // A line that could not be built fails this one write but does not mark the channel broken.
    if (line.empty()) return false;
    std::lock_guard guard(lock_);
    if (broken_) return false;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        // A write may take only part of the line, say 4096 of 10000 bytes; the loop then goes on
        // with the other 5904.
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Part of the line may already be out, and anything written after it would run into
            // that fragment, so the channel stays closed to further lines.
            broken_ = true;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace quorvel::fax_sidecar
