// A scriptable fax sidecar for the bridge tests. It speaks the real protocol on stdin/stdout and
// is steered by requests of its own:
//   fake.set {method, result | error, delay_ms, no_reply}  adds an answer to its table
//   fake.emit {event, data}             writes an event, then answers null
//   fake.raw {hex, then}                writes raw bytes; then "reply" (default), "exit", "none"
//   fake.stderr {hex}                   writes raw bytes to stderr
//   fake.call {sidecar_rpc_id, method, params}  calls the core; the core's reply comes back to
//                                       the test as the event fake_host_reply
//   fake.close_stdin                    closes stdin, then answers (and stays alive)
//   fake.stall                          answers, then stops reading stdin
//   fake.exit {code}                    exits at once, without an answer
//   fake.exit_after_hanging {count, code}  exits once `count` no_reply calls have arrived
//   fake.ignore_term, fake.ignore_eof   ignores SIGTERM / stays alive after end of input
//   fake.pid                            answers {pid}
//   fake.spawn_child                    starts another fake sidecar as its own child, {pid}
//   echo                                answers with its params
// Any other method is answered from the table, or with the error "unknown method: {}".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "sidecar/line_reader.h"
#include "sidecar/protocol.h"

using namespace quorvel;

namespace {

std::mutex out_lock;

void write_fd(int fd, std::string_view bytes) {
    std::lock_guard guard(out_lock);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void answer(std::uint64_t id, const tl::expected<Json, std::string>& outcome) {
    if (auto line = write_rpc_response(id, outcome)) write_fd(STDOUT_FILENO, *line);
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct Entry {
    tl::expected<Json, std::string> outcome;
    int delay_ms = 0;
    bool no_reply = false;
};

std::map<std::string, Entry> table;
int hanging_left = -1;
int hanging_exit_code = 0;
bool ignore_eof = false;
std::vector<SpawnedChild> children;  // kept open for the life of this process

[[noreturn]] void stay_alive() {
    for (;;) ::pause();
}

void handle_request(const RpcRequest& req) {
    const Json& p = req.params;
    auto str = [&](const char* k, std::string d = {}) {
        return p.is_object() && p.contains(k) && p[k].is_string() ? p[k].get<std::string>() : d;
    };
    auto num = [&](const char* k, int d = 0) {
        return p.is_object() && p.contains(k) && p[k].is_number() ? p[k].get<int>() : d;
    };
    const std::string& m = req.method;
    if (m == "fake.set") {
        Entry e;
        if (p.contains("error")) {
            e.outcome = tl::unexpected(p["error"].get<std::string>());
        } else {
            e.outcome = p.value("result", Json(nullptr));
        }
        e.delay_ms = num("delay_ms");
        e.no_reply = p.value("no_reply", false);
        table[str("method")] = e;
        answer(req.id, Json(nullptr));
    } else if (m == "fake.emit") {
        if (auto line = write_rpc_event(str("event"), p.value("data", Json(nullptr)))) {
            write_fd(STDOUT_FILENO, *line);
        }
        answer(req.id, Json(nullptr));
    } else if (m == "fake.raw") {
        write_fd(STDOUT_FILENO, from_hex(str("hex")));
        const std::string then = str("then", "reply");
        if (then == "exit") ::_exit(num("code"));
        if (then == "reply") answer(req.id, Json(nullptr));
    } else if (m == "fake.stderr") {
        write_fd(STDERR_FILENO, from_hex(str("hex")));
        answer(req.id, Json(nullptr));
    } else if (m == "fake.call") {
        auto line = write_sidecar_rpc_request(p.value("sidecar_rpc_id", std::uint64_t{1}),
                                              str("method"), p.value("params", Json(nullptr)));
        if (line) write_fd(STDOUT_FILENO, *line);
        answer(req.id, Json(nullptr));
    } else if (m == "fake.close_stdin") {
        ::close(STDIN_FILENO);
        ignore_eof = true;
        answer(req.id, Json(nullptr));
    } else if (m == "fake.stall") {
        answer(req.id, Json(nullptr));
        stay_alive();
    } else if (m == "fake.exit") {
        ::_exit(num("code"));
    } else if (m == "fake.exit_after_hanging") {
        hanging_left = num("count");
        hanging_exit_code = num("code");
        answer(req.id, Json(nullptr));
    } else if (m == "fake.ignore_term") {
        ::signal(SIGTERM, SIG_IGN);
        answer(req.id, Json(nullptr));
    } else if (m == "fake.ignore_eof") {
        ignore_eof = true;
        answer(req.id, Json(nullptr));
    } else if (m == "fake.pid") {
        answer(req.id, Json{{"pid", ::getpid()}});
    } else if (m == "fake.spawn_child") {
        auto self = std::filesystem::read_symlink("/proc/self/exe");
        auto child = spawn_piped_child(self, {});
        if (!child) {
            answer(req.id, tl::unexpected(child.error()));
            return;
        }
        const int pid = child->pid;
        children.push_back(std::move(*child));
        answer(req.id, Json{{"pid", pid}});
    } else if (m == "echo") {
        answer(req.id, p);
    } else if (auto it = table.find(m); it != table.end()) {
        const Entry e = it->second;
        if (e.no_reply) {
            if (hanging_left > 0 && --hanging_left == 0) ::_exit(hanging_exit_code);
            return;
        }
        if (e.delay_ms > 0) {
            std::thread([id = req.id, e] {
                std::this_thread::sleep_for(std::chrono::milliseconds(e.delay_ms));
                answer(id, e.outcome);
            }).detach();
            return;
        }
        answer(req.id, e.outcome);
    } else {
        answer(req.id, tl::unexpected("unknown method: " + m));
    }
}

}  // namespace

int main() {
    ignore_sigpipe();
    LineReader reader(STDIN_FILENO);
    for (;;) {
        auto line = reader.next_content_line();
        if (!line || !*line) break;
        auto parsed = parse_line(**line);
        if (!parsed) continue;
        if (auto reply = read_sidecar_rpc_reply(*parsed)) {
            if (auto ev = write_rpc_event("fake_host_reply", parsed->value)) {
                write_fd(STDOUT_FILENO, *ev);
            }
            continue;
        }
        if (auto req = read_rpc_request(*parsed)) handle_request(*req);
    }
    if (ignore_eof) stay_alive();
    return 0;
}
