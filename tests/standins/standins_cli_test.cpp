// The quorvel-standins program as scripts/run.sh uses it: one JSON line on stdout, both services
// answering with the printed account, and an exit once its standard input closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "standins/test_http.h"

extern char** environ;

namespace quorvel::standins {
namespace {

using Json = nlohmann::json;

class StandinsProgram {
  public:
    explicit StandinsProgram(std::vector<std::string> args) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // These closes run after the two dup2 actions, in the order they were added. The child
        // must lose its copy of in[1] too: while it held a write end of its own input, it would
        // never see end of file there.
        for (int fd : {in[0], in[1], out[0], out[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        args.insert(args.begin(), QUORVEL_STANDINS_EXE);
        // The pointers lead into the strings of args, so args must stay unchanged from here until
        // the spawn. The array has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        // The parent gives up the ends that the child uses. With out[1] still open here, read_line
        // would block after the child's exit instead of meeting end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        // waitpid has no time limit of its own, so it runs in a task whose future can be waited on
        // for a while. The pid is copied, so the task does not touch this object.
        exit_ = std::async(std::launch::async, [pid = pid_] {
            int status = 0;
            ::waitpid(pid, &status, 0);
            return status;
        });
    }

    // The future is no longer valid once wait_exit has returned a status, and then there is
    // nothing left to wait for. Otherwise the child gets 60 seconds to end by itself before it is
    // killed. The kill matters because destroying a future from std::async blocks until its task
    // returns.
    ~StandinsProgram() {
        close_stdin();
        if (exit_.valid() &&
            exit_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ::kill(pid_, SIGKILL);
        }
        ::close(stdout_);
    }

    // Reads one byte at a time so that nothing after the newline is taken from the next answer. At
    // end of file it returns what it has, which is "" for a program that printed nothing.
    std::string read_line() {
        std::string line;
        char c;
        while (::read(stdout_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }

    void write_line(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        // The reset makes a second call harmless: the destructor calls this again after a test has
        // already closed the input.
        stdin_ = -1;
    }

    // The exit status, or -1 when the program is still running after `limit`.
    int wait_exit(std::chrono::seconds limit) {
        // The result is the raw waitpid status, to be read with WIFEXITED and WEXITSTATUS. get()
        // empties the future, so call this again only after it returned -1.
        if (exit_.wait_for(limit) != std::future_status::ready) return -1;
        return exit_.get();
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::future<int> exit_;
};

TEST(StandinsProgramTest, PrintsTheDemoAccountServesItAndEndsWithStdin) {
    StandinsProgram program({"--fax-user", "7@cli.test", "--account-token", "1234512345"});
    const auto ready = Json::parse(program.read_line(), nullptr, false);
    ASSERT_TRUE(ready.is_object());
    EXPECT_EQ(ready["fax_user"], "7@cli.test");
    EXPECT_EQ(ready["account_token"], "1234512345");
    const std::string qvapi = ready["qvapi_url"], fax = ready["fax_api_url"];
    EXPECT_EQ(qvapi.rfind("http://127.0.0.1:", 0), 0u);

    // The token is sent as 12345-12345 although the account was created with 1234512345, so this
    // also checks that the hyphenated form is accepted.
    auto init = testing::post_json(
        qvapi + "/init",
        {{"fax_user", "7@cli.test"}, {"authentication_token", "12345-12345"}, {"device_id", "WS"}});
    ASSERT_EQ(init.status, 200) << init.body;
    auto bearer = testing::post_json(qvapi + "/bearer", Json(), init.json()["jwt_token"]);
    ASSERT_EQ(bearer.status, 200);
    auto numbers =
        testing::get(fax + "/users/7@cli.test/faxes/numberlist", bearer.json()["bearer_token"]);
    EXPECT_EQ(numbers.status, 200);
    EXPECT_EQ(numbers.json()["data"].size(), 2u);

    program.close_stdin();
    const int status = program.wait_exit(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "still serving after its input closed";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StandinsProgramTest, ControlCommandsRevokeAndIssueTheAccountToken) {
    StandinsProgram program(
        {"--fax-user", "8@cli.test", "--account-token", "5432154321", "--control-stdin"});
    const auto ready = Json::parse(program.read_line(), nullptr, false);
    ASSERT_TRUE(ready.is_object());
    const std::string qvapi = ready["qvapi_url"];
    auto control = [&](const std::string& line) {
        program.write_line(line);
        return Json::parse(program.read_line(), nullptr, false);
    };
    auto init = [&](const std::string& token) {
        return testing::post_json(
            qvapi + "/init",
            {{"fax_user", "8@cli.test"}, {"authentication_token", token}, {"device_id", "WS"}});
    };

    // No device has connected yet, so there is none to issue a token for.
    EXPECT_EQ(control("new-token")["ok"], false);
    EXPECT_EQ(control("bogus")["ok"], false);
    EXPECT_EQ(control("fax-status 61233 failed")["ok"], true);
    EXPECT_EQ(control("fax-status 99999 failed")["error"], "no such fax");
    // Here the id is present but the status word is missing, which is refused before any fax is
    // looked up.
    EXPECT_EQ(control("fax-status 61233")["ok"], false);
    const auto placed = control("inbound 8@cli.test 5555550199");
    ASSERT_EQ(placed["ok"], true) << placed.dump();
    EXPECT_EQ(control("fax-status " + placed["id"].get<std::string>() + " delivered")["ok"], true);

    auto first = init("5432154321");
    ASSERT_EQ(first.status, 200) << first.body;
    // Revoking must hit both ways in: the session token handed out earlier gets 403 from /bearer,
    // and the account token itself gets 401 from /init.
    EXPECT_EQ(control("revoke")["ok"], true);
    EXPECT_EQ(testing::post_json(qvapi + "/bearer", Json(), first.json()["jwt_token"]).status, 403);
    EXPECT_EQ(init("5432154321").status, 401);

    const auto issued = control("new-token");
    ASSERT_EQ(issued["ok"], true) << issued.dump();
    const std::string token = issued["account_token"];
    EXPECT_EQ(token.size(), 10u);
    EXPECT_NE(token, "5432154321");
    auto again = init(token);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(testing::post_json(qvapi + "/bearer", Json(), again.json()["jwt_token"]).status, 200);

    program.close_stdin();
    const int status = program.wait_exit(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "still serving after its input closed";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A folder of its own for one test, removed with everything in it.
class StateDir {
  public:
    StateDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "standins-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~StateDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The application keeps the ids of the faxes it received; a restarted stand-in that handed the
// same ids out again would have its new faxes taken for ones already saved.
TEST(StandinsProgramTest, FaxIdsAreNeverReusedAcrossStartsOnOneStateDir) {
    StateDir state;
    std::set<std::string> ids;
    for (int start = 0; start < 2; ++start) {
        StandinsProgram program({"--state-dir", state.path().string(), "--control-stdin"});
        const auto ready = Json::parse(program.read_line(), nullptr, false);
        ASSERT_TRUE(ready.is_object());
        for (int fax = 0; fax < 2; ++fax) {
            program.write_line("inbound " + ready["fax_user"].get<std::string>() + " 5555550199");
            const auto placed = Json::parse(program.read_line(), nullptr, false);
            ASSERT_EQ(placed["ok"], true) << placed.dump();
            EXPECT_TRUE(ids.insert(placed["id"].get<std::string>()).second)
                << "id " << placed["id"] << " handed out twice";
        }
        program.close_stdin();
        ASSERT_NE(program.wait_exit(std::chrono::seconds(60)), -1);
    }
    EXPECT_EQ(ids.size(), 4u);
}

// scripts/run.sh hands its control commands over a named pipe: writers come and go, one
// command each, and every answer comes out on standard output.
TEST(StandinsProgramTest, TakesControlCommandsFromANamedPipeOfManyWriters) {
    StateDir state;
    const auto fifo = state.path() / "control";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    StandinsProgram program({"--control-fifo", fifo.string(), "--fax-user", "9@cli.test"});
    const auto ready = Json::parse(program.read_line(), nullptr, false);
    ASSERT_TRUE(ready.is_object());
    for (const std::string command : {"inbound 9@cli.test 5555550123", "bogus"}) {
        // Each writer opens, writes one line and closes, as scripts/standin-control.sh does.
        {
            std::ofstream writer(fifo);
            writer << command << "\n";
        }
        const auto answer = Json::parse(program.read_line(), nullptr, false);
        ASSERT_TRUE(answer.is_object()) << command;
        EXPECT_EQ(answer["ok"], command != "bogus") << answer.dump();
    }
    program.close_stdin();
    const int status = program.wait_exit(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "still serving after its input closed";
    EXPECT_TRUE(WIFEXITED(status));
}

TEST(StandinsProgramTest, RefusesAControlPipeThatIsNoPipe) {
    StateDir state;
    const auto file = state.path() / "control";
    std::ofstream(file) << "";
    StandinsProgram program({"--control-fifo", file.string()});
    EXPECT_EQ(program.read_line(), "");
    const int status = program.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(StandinsProgramTest, RefusesABadToken) {
    StandinsProgram program({"--account-token", "12345"});
    EXPECT_EQ(program.read_line(), "");
    const int status = program.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace quorvel::standins
