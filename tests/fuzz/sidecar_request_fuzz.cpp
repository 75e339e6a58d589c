// The sidecar's request parser on any input stream: lines are framed, parsed once and read as a
// request or as the core's reply, as the protocol server does, and a result is written back.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sidecar/line_reader.h"
#include "sidecar/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    // Inputs stay below the pipe's buffer (the run's max_len), so one write never blocks.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fds[1]);
    LineReader reader(fds[0]);
    while (true) {
        auto line = reader.next_content_line();
        if (!line || !*line) break;
        auto parsed = parse_line(**line);
        if (!parsed) continue;
        if (read_sidecar_rpc_reply(*parsed)) continue;
        if (auto request = read_rpc_request(*parsed)) {
            (void)write_rpc_response(request->id, request->params);
            (void)write_rpc_event(request->method, request->params);
        }
    }
    ::close(fds[0]);
    return 0;
}
