/*
 * Runs a private CUPS scheduler in a temporary folder, with one queue whose backend stores jobs as
 * files instead of printing them. The constructor lays out the folders and configuration, starts
 * the scheduler, waits until its socket answers and then creates the queue and makes it the
 * default. Jobs sent to that socket appear in the output folder, where jobs() lists them and
 * wait_for_jobs() waits for them. The destructor stops the scheduler.
 */
#include "cups_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace quorvel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";

// Each job is written under a hidden name and renamed when complete, so a listed job is whole.
constexpr const char* kBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct record "Unknown" "Recording printer"'; exit 0; fi
dir=${DEVICE_URI#record:}
if [ -n "$6" ]; then cat "$6"; else cat; fi > "$dir/.job-$1" && mv "$dir/.job-$1" "$dir/job-$1.out"
)";

// Sets the mode explicitly after writing, since the mode of a new file depends on the umask.
void write_file(const fs::path& p, const std::string& text, fs::perms perms) {
    std::ofstream(p) << text;
    fs::permissions(p, perms);
}

// Starts a program with input from /dev/null and both outputs appended to the log. An inherited
// CUPS_SERVER is left out, so the child sees that variable only if extra_env supplies it. args[0]
// must be a path, as posix_spawn does not search PATH. The caller has to wait for the returned
// pid.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const fs::path& log) {
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "CUPS_SERVER=", 12) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    // The pointers refer into env_text, which must not change from here until the spawn.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text(args);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the message is built from rc and not from
    // errno.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(args[0] + ": " + std::strerror(rc));
    return pid;
}

void run(const std::vector<std::string>& args, const std::string& server, const fs::path& log) {
    pid_t pid = spawn(args, {"CUPS_SERVER=" + server}, log);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args[0] + " failed; see " + log.string());
    }
}

bool can_connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Stops one byte short of the field; the zeroed structure then keeps the path terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Waits until `ready()` holds, waking on every change inside `dir`; false after `limit`.
template <class Ready>
bool wait_in(const fs::path& dir, std::chrono::milliseconds limit, Ready ready) {
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is checked at once and again after each wake or 50 ms pause. The pause matters
    // for conditions that raise no event in the folder, such as a socket file that exists but is
    // not yet listening.
    bool ok = ready();
    while (!ok && std::chrono::steady_clock::now() < until) {
        // Bounded, so a change that came between ready() and the watch is not missed for long.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 50);
        char drain[4096];
        // What changed is irrelevant, but unread events would make the next poll return at once.
        // The descriptor is non-blocking, so the loop ends when the queue is empty.
        while (::read(fd, drain, sizeof drain) > 0) {
        }
        ok = ready();
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool CupsQueue::available() {
    return ::access(kCupsd, X_OK) == 0 && ::access("/usr/sbin/lpadmin", X_OK) == 0;
}

CupsQueue::CupsQueue(std::string name) : name_(std::move(name)) {
    const fs::path root = dir_.path();
    // Jobs run as the scheduler's own user, which must reach the backend and the output folder.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* d : {"spool", "tmp", "cache", "state", "log", "ppd", "bin/backend"}) {
        fs::create_directories(root / d);
    }
    fs::create_directories(out_dir());
    // The backend runs as another user and has to create files here.
    fs::permissions(out_dir(), fs::perms::all);
    fs::permissions(root / "bin", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::permissions(root / "bin/backend", fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
    // The system's filters and helpers, and our recording backend in place of the real ones.
    for (const auto& e : fs::directory_iterator("/usr/lib/cups")) {
        // The backend folder stays a real directory, so the recorder is the one backend this
        // scheduler can find.
        if (e.path().filename() != "backend")
            fs::create_symlink(e.path(), root / "bin" / e.path().filename());
    }
    // CUPS picks a backend by the scheme of the device address, so this file name must match the
    // "record:" given to lpadmin below. Called without arguments, a backend lists its devices;
    // with a job, it gets the job id first and the document as the sixth argument or on standard
    // input.
    write_file(root / "bin/backend/record", kBackend,
               fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                   fs::perms::others_read | fs::perms::others_exec);
    const std::string r = root.string();
    // Listens on the socket in this folder, apart from any scheduler the system runs. The policy
    // asks for no login, so lpadmin can set up the queue unattended.
    write_file(root / "cupsd.conf",
               "Listen " + socket() + "\nLogLevel info\nErrorLog " + r + "/log/error_log\n" +
                   "WebInterface No\nBrowsing No\n<Location />\n  Order allow,deny\n  Allow all\n"
                   "</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                   "  </Limit>\n</Policy>\n",
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                   fs::perms::others_read);
    write_file(root / "cups-files.conf",
               "ServerRoot " + r + "\nRequestRoot " + r + "/spool\nTempDir " + r + "/tmp\n" +
                   "CacheDir " + r + "/cache\nStateDir " + r + "/state\nErrorLog " + r +
                   "/log/error_log\nAccessLog " + r + "/log/access_log\nPageLog " + r +
                   "/log/page_log\nServerBin " + r + "/bin\nDataDir /usr/share/cups\n",
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                   fs::perms::others_read);
    const fs::path log = root / "log" / "test.log";
    // With -f cupsd stays in the foreground, so pid_ is the scheduler itself and the destructor
    // can signal and wait for it.
    pid_ = spawn({kCupsd, "-f", "-c", r + "/cupsd.conf", "-s", r + "/cups-files.conf"}, {}, log);
    if (!wait_in(root, 10s, [&] { return can_connect(socket()); })) {
        throw std::runtime_error("cupsd did not start; see " + log.string());
    }
    // The raw model passes documents through unfiltered, so tests can compare bytes. Placed after
    // -p, -E enables the queue and lets it accept jobs; before it, the option would ask for
    // encryption.
    run({"/usr/sbin/lpadmin", "-p", name_, "-E", "-v", "record:" + out_dir().string(), "-m", "raw"},
        socket(), log);
    run({"/usr/sbin/lpadmin", "-d", name_}, socket(), log);
}

// Waits for the scheduler to exit because the members, dir_ among them, are destroyed right after
// this body.
CupsQueue::~CupsQueue() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::vector<fs::path> CupsQueue::jobs() const {
    std::vector<std::pair<long, fs::path>> found;
    for (const auto& e : fs::directory_iterator(out_dir())) {
        const std::string n = e.path().filename();
        // Files still being written begin with a dot and do not match. Sorting uses the number, as
        // stol stops at ".out", so job-10 follows job-9 where a text sort would put it first.
        if (n.rfind("job-", 0) == 0) found.emplace_back(std::stol(n.substr(4)), e.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

std::vector<fs::path> CupsQueue::wait_for_jobs(std::size_t n,
                                               std::chrono::milliseconds limit) const {
    // The result of the wait is not reported: after the limit the caller gets whatever has
    // arrived, possibly fewer than n, and must check the size.
    wait_in(out_dir(), limit, [&] { return jobs().size() >= n; });
    return jobs();
}

}  // namespace quorvel::testing
