// quorvel-standins: serves the account-backend and fax-service stand-ins on 127.0.0.1 for local
// runs, seeded with one demo account, and a stand-in update feed. Prints one JSON line (the fax
// user, the account token, both base URLs, the feed URL and its key) and serves until SIGINT,
// SIGTERM or the end of standard input.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "standins/account_standin.h"
#include "standins/fax_service_standin.h"
#include "standins/jwt_minter.h"
#include "standins/update_feed_standin.h"

namespace {

using namespace quorvel::standins;

struct Options {
    int account_port = 0;
    int fax_port = 0;
    std::string fax_user = "100@demo.quorvel.test";
    std::string account_token;  // random when empty
    std::string state_dir;
    bool watch_stdin = true;
    bool control_stdin = false;
    std::string control_fifo;
    std::string update_package;  // a file to offer instead of the stand-in release
    std::string update_version = "99.0.0";
};

const char* kUsage =
    "usage: quorvel-standins [--account-port N] [--fax-port N] [--fax-user USER]\n"
    "                        [--account-token DIGITS] [--state-dir DIR] [--ignore-stdin]\n"
    "                        [--control-stdin] [--control-fifo PATH]\n"
    "                        [--update-package FILE [--update-version V]]\n"
    "  Ports default to free ones. --state-dir keeps the demo account token, the session\n"
    "  token key, the update signing key and the next fax id across restarts, so a connected\n"
    "  application stays connected, keeps trusting the feed and never sees a fax id again.\n"
    "  --update-package offers FILE (a .deb) as release V (default 99.0.0) on the update feed,\n"
    "  signed with the stand-in key.\n"
    "  --control-stdin reads one command a line from standard input and answers each with one\n"
    "  JSON line: \"revoke\" revokes the demo account token; \"new-token\" issues a fresh one\n"
    "  for the device that last connected (it is then offered as that device's pending token);\n"
    "  \"fax-status ID STATUS\" sets a fax's status (e.g. \"failed\" for a sent one);\n"
    "  \"inbound MAILBOX CALLER\" delivers a new fax to MAILBOX (e.g. the fax user's) and answers\n"
    "  its id; \"page-size N\" sets how many faxes one list page holds (20 at start).\n"
    "  --control-fifo reads the same commands from the named pipe PATH (any number of writers,\n"
    "  one after another) and answers them on standard output; standard input still ends the\n"
    "  stand-ins when it closes.\n"
    "  A sent fax reads \"sending\" in the first fax list that shows it and \"delivered\" after.\n";

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--account-port") {
            o.account_port = std::stoi(value());
        } else if (a == "--fax-port") {
            o.fax_port = std::stoi(value());
        } else if (a == "--fax-user") {
            o.fax_user = value();
        } else if (a == "--account-token") {
            o.account_token = value();
            if (o.account_token.size() != 10 ||
                o.account_token.find_first_not_of("0123456789") != std::string::npos) {
                throw std::invalid_argument("--account-token must be ten digits");
            }
        } else if (a == "--state-dir") {
            o.state_dir = value();
        } else if (a == "--ignore-stdin") {
            o.watch_stdin = false;
        } else if (a == "--control-stdin") {
            o.control_stdin = true;
        } else if (a == "--control-fifo") {
            o.control_fifo = value();
        } else if (a == "--update-package") {
            o.update_package = value();
        } else if (a == "--update-version") {
            o.update_version = value();
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return false;
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    return true;
}

// Writes `value` as the one line of `dir`/`name`, readable to its owner alone (the files hold the
// demo account's token and the key that signs its session tokens), through a temporary file so
// a stand-in that is killed mid-write leaves the old line.
void remember(const std::string& dir, const std::string& name, const std::string& value) {
    const auto path = std::filesystem::path(dir) / name;
    const auto temporary = std::filesystem::path(dir) / (name + ".tmp");
    const auto old_mask = ::umask(077);
    std::ofstream out(temporary, std::ios::trunc);
    ::umask(old_mask);
    out << value << "\n";
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
    std::filesystem::rename(temporary, path);
}

// The first line of `dir`/`name`, created from `make` when missing.
std::string remembered(const std::string& dir, const std::string& name,
                       const std::function<std::string()>& make) {
    if (dir.empty()) return make();
    std::filesystem::create_directories(dir);
    std::ifstream in(std::filesystem::path(dir) / name);
    std::string value;
    if (in && std::getline(in, value) && !value.empty()) return value;
    value = make();
    remember(dir, name, value);
    return value;
}

// One answer line for one control command. Tests drive account events (a revoked token, a new
// token from the admin) through this while an application is connected to the stand-ins.
nlohmann::json control(AccountStandin& account, FaxServiceStandin& fax, const std::string& fax_user,
                       const std::string& line) {
    if (line.rfind("inbound ", 0) == 0) {
        std::istringstream words(line.substr(8));
        std::string mailbox, caller;
        if (!(words >> mailbox >> caller))
            return {{"ok", false}, {"error", "inbound MAILBOX CALLER"}};
        return {{"ok", true}, {"id", fax.place_inbound_fax(mailbox, caller)}};
    }
    if (line.rfind("fax-status ", 0) == 0) {
        std::istringstream words(line.substr(11));
        std::string id, status;
        if (!(words >> id >> status)) return {{"ok", false}, {"error", "fax-status ID STATUS"}};
        if (!fax.set_fax_status(id, status)) return {{"ok", false}, {"error", "no such fax"}};
        return {{"ok", true}};
    }
    if (line.rfind("page-size ", 0) == 0) {
        int size = 0;
        // A word that is no number fails the extraction, and zero or a negative number fails the
        // second test, so the page size passed on is at least 1.
        if (!(std::istringstream(line.substr(10)) >> size) || size < 1)
            return {{"ok", false}, {"error", "page-size N"}};
        fax.set_page_size(size);
        return {{"ok", true}};
    }
    if (line == "revoke") {
        account.revoke_account_token(fax_user);
        return {{"ok", true}};
    }
    if (line == "new-token") {
        // A new token is issued for a particular device, so one must have connected for this user
        // before; until then the command answers with an error and issues nothing.
        const auto device = account.last_device_id(fax_user);
        if (device.empty()) return {{"ok", false}, {"error", "no device has connected yet"}};
        return {{"ok", true}, {"account_token", account.issue_pending_token(fax_user, device)}};
    }
    return {{"ok", false}, {"error", "unknown command: " + line}};
}

// The control pipe, opened for reading and writing: the stand-ins then never see its end when
// one writer closes it, and a writer's open never waits while they run.
int open_control_fifo(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path + " is no named pipe");
    }
    // Non-blocking only for the open; the reading thread waits for lines.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Calls `each` with every line of `fd` until it ends or fails.
void read_lines(int fd, const std::function<void(std::string)>& each) {
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            each(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        // No command is this long: a writer that never ends its line is dropped, not held.
        if (pending.size() > 65536) pending.clear();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        if (!parse(argc, argv, options)) return 0;
    } catch (const std::exception& e) {
        std::cerr << "quorvel-standins: " << e.what() << "\n" << kUsage;
        return 2;
    }

    // Every thread started from here on inherits the blocked signals, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        const auto key = remembered(options.state_dir, "jwt.key", [] { return random_hex(32); });
        const auto token = !options.account_token.empty()
                               ? options.account_token
                               : remembered(options.state_dir, "account-token",
                                            [] { return random_account_token(); });
        const auto domain =
            remembered(options.state_dir, "domain-uuid", [] { return random_uuid(); });
        AccountStandin account({}, key);
        const auto demo =
            account.add_account(options.fax_user, token, {"5555550100", "5555550101"}, domain);
        FaxServiceStandin fax;
        fax.use_account(&account);
        fax.seed_demo(options.fax_user, {"5555550100", "5555550101"});
        fax.set_sent_fax_progress({"sending", "delivered"});
        if (!options.state_dir.empty()) {
            // The application remembers the ids it has received; ids from an earlier run of
            // the stand-ins must never come back as new faxes.
            const auto next = remembered(options.state_dir, "next-fax-id", [] { return "70001"; });
            std::uint64_t first = 0;
            if (!(std::istringstream(next) >> first) || first == 0)
                throw std::runtime_error("the remembered next-fax-id is damaged");
            fax.set_next_fax_id(first, [dir = options.state_dir](std::uint64_t following) {
                try {
                    remember(dir, "next-fax-id", std::to_string(following));
                } catch (const std::exception& e) {
                    std::cerr << "quorvel-standins: " << e.what() << "\n";
                }
            });
        }
        // Two of the seeded outbound faxes came from the pharmacy systems, so the history shows
        // both source badges.
        account.set_tag(options.fax_user, {"61233", "crx", std::nullopt});
        account.set_tag(options.fax_user, {"61238", "lrx", std::nullopt});
        // A newer release than any build, so the update card shows; it is signed with the
        // stand-in key, which a development build trusts through QUORVEL_UPDATE_PUBKEY.
        auto signing_key = MinisignKeyPair::from_text(remembered(
            options.state_dir, "update.key", [] { return MinisignKeyPair::generate().to_text(); }));
        if (!signing_key) throw std::runtime_error("the remembered update.key is damaged");
        UpdateFeedStandin update_feed(std::move(*signing_key));
        if (!options.update_package.empty()) {
            std::ifstream in(options.update_package, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            if (!in) throw std::runtime_error("cannot read " + options.update_package);
            update_feed.publish({options.update_version, "Release " + options.update_version,
                                 "2026-12-01T09:00:00Z", bytes.str()});
        } else {
            update_feed.publish(
                {options.update_version,
                 "Stand-in release for trying the update card. Its package is signed with the "
                 "stand-in key, so it passes the signature check; it is no Debian package, so an "
                 "installed copy refuses it and a development build only saves it.",
                 "2026-12-01T09:00:00Z", std::string(4u << 20, 'Q')});
        }
        const int control_fd =
            options.control_fifo.empty() ? -1 : open_control_fifo(options.control_fifo);
        account.start(options.account_port);
        fax.start(options.fax_port);
        update_feed.start();

        std::cout << nlohmann::json{{"fax_user", demo.fax_user},
                                    {"account_token", demo.account_token},
                                    {"qvapi_url", account.base_url()},
                                    {"fax_api_url", fax.base_url()},
                                    {"update_url", update_feed.feed_url()},
                                    {"update_pubkey", update_feed.key().public_key_text()}}
                         .dump()
                  << std::endl;
        std::cerr << "quorvel-standins: account backend at " << account.base_url()
                  << ", fax service at " << fax.base_url() << ", update feed at "
                  << update_feed.feed_url() << "\n";

        std::mutex answers;
        auto answer = [&answers, &account, &fax, fax_user = demo.fax_user](std::string line) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) return;
            auto reply = control(account, fax, fax_user, line).dump();
            std::lock_guard lock(answers);
            std::cout << reply << std::endl;
        };
        if (control_fd >= 0) {
            std::thread([control_fd, answer] { read_lines(control_fd, answer); }).detach();
        }
        if (options.control_stdin) {
            std::thread([answer] {
                read_lines(STDIN_FILENO, answer);
                ::kill(::getpid(), SIGTERM);
            }).detach();
        } else if (options.watch_stdin) {
            std::thread([] {
                char buf[256];
                while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
                }
                ::kill(::getpid(), SIGTERM);
            }).detach();
        }
        int sig = 0;
        sigwait(&stop_signals, &sig);
        update_feed.stop();
        fax.stop();
        account.stop();
    } catch (const std::exception& e) {
        std::cerr << "quorvel-standins: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
