// quorvel-standins: serves the account-backend and fax-service stand-ins on 127.0.0.1 for local
// runs, seeded with one demo account. Prints one JSON line (the fax user, the account token and
// both base URLs) and serves until SIGINT, SIGTERM or the end of standard input.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "standins/account_standin.h"
#include "standins/fax_service_standin.h"
#include "standins/jwt_minter.h"

namespace {

using namespace quorvel::standins;

struct Options {
    int account_port = 0;
    int fax_port = 0;
    std::string fax_user = "100@demo.quorvel.test";
    std::string account_token;  // random when empty
    std::string jwt_key_file;
    bool watch_stdin = true;
};

const char* kUsage =
    "usage: quorvel-standins [--account-port N] [--fax-port N] [--fax-user USER]\n"
    "                        [--account-token DIGITS] [--jwt-key-file PATH] [--ignore-stdin]\n"
    "  Ports default to free ones. --jwt-key-file keeps issued session tokens valid across\n"
    "  restarts (the file is created with a random key when missing).\n";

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
        } else if (a == "--jwt-key-file") {
            o.jwt_key_file = value();
        } else if (a == "--ignore-stdin") {
            o.watch_stdin = false;
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return false;
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    return true;
}

std::string load_or_create_key(const std::string& path) {
    if (path.empty()) return {};
    std::ifstream in(path);
    std::string key;
    if (in && std::getline(in, key) && !key.empty()) return key;
    key = random_hex(32);
    // The key only signs tokens of the local stand-in, but it still stays readable to its owner
    // alone.
    const auto old_mask = ::umask(077);
    std::ofstream out(path, std::ios::trunc);
    ::umask(old_mask);
    out << key << "\n";
    if (!out) throw std::runtime_error("cannot write " + path);
    return key;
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
        AccountStandin account({}, load_or_create_key(options.jwt_key_file));
        const auto demo = account.add_account(options.fax_user, options.account_token,
                                              {"5555550100", "5555550101"});
        FaxServiceStandin fax;
        fax.use_account(&account);
        fax.seed_demo(options.fax_user, {"5555550100", "5555550101"});
        account.start(options.account_port);
        fax.start(options.fax_port);

        std::cout << nlohmann::json{{"fax_user", demo.fax_user},
                                    {"account_token", demo.account_token},
                                    {"qvapi_url", account.base_url()},
                                    {"fax_api_url", fax.base_url()}}
                         .dump()
                  << std::endl;
        std::cerr << "quorvel-standins: account backend at " << account.base_url()
                  << ", fax service at " << fax.base_url() << "\n";

        if (options.watch_stdin) {
            std::thread([] {
                char buf[256];
                while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
                }
                ::kill(::getpid(), SIGTERM);
            }).detach();
        }
        int sig = 0;
        sigwait(&stop_signals, &sig);
        fax.stop();
        account.stop();
    } catch (const std::exception& e) {
        std::cerr << "quorvel-standins: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
