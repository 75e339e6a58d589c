/*
 * Sets up everything a receiver test needs around the sidecar: local account and fax services,
 * config files in a temporary directory, and a fake core that answers the sidecar's auth calls. A
 * test writes the config first and then starts the sidecar, which gets the fax service's address
 * through its environment. After that the test follows the events in the order they are printed,
 * since each wait goes on from where the last one stopped. The small helpers at the end read saved
 * files and run command-line tools on them.
 */
#include "receiver_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

// POSIX leaves this declaration to the program; run_tool hands it on so that the child gets this
// process's environment.
extern char** environ;

namespace quorvel::testing {

namespace fs = std::filesystem;

FaxServiceFixture::FaxServiceFixture() {
    account_.add_account(kFaxUser, "1234567890", {kOwnNumber, kOtherNumber});
    account_.start();
    // The pointer stays valid as long as fax_ lives: account_ is declared before it and so is
    // destroyed after it.
    fax_.use_account(&account_);
    fax_.add_mailbox({kFaxUser, kOwnNumber, "100", kFaxUser});
    // A second mailbox of the same user. The default config does not select its number, so its
    // faxes should be left alone.
    fax_.add_mailbox({kSecondMailbox, kOtherNumber, "101", kFaxUser});
    fax_.start();
}

void FaxServiceFixture::write_device_config(const Json& options, const Json& account) {
    Json fax_options = {{"save_path", save_dir().string()},
                        {"download_method", "PDF"},
                        {"file_name_format", "cid"},
                        {"notifications_enabled", "No"}};
    // update() replaces whole values key by key, so {"save_path": ""} changes just that entry. The
    // check is needed because a Json made from {} is null, and update() throws on null.
    if (options.is_object()) fax_options.update(options);
    Json account_section = {{"vintrel_mode", "sender_receiver"},
                            {"selected_fax_numbers", Json::array({kOwnNumber})}};
    if (account.is_object()) account_section.update(account);
    // A file stream does not create missing directories. It does truncate, so a second call
    // replaces the earlier config completely.
    fs::create_directories(sandbox().device_config().parent_path());
    std::ofstream(sandbox().device_config())
        << Json{{"Fax Options", fax_options}, {"Account", account_section}}.dump();
    fs::create_directories(sandbox().global_config().parent_path());
    std::ofstream(sandbox().global_config()) << Json{{"Account", {{"fax_user", kFaxUser}}}}.dump();
}

std::unique_ptr<SidecarProcess> FaxServiceFixture::start_sidecar(
    const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> all{
        {"QUORVEL_FAX_API_URL", fax_.base_url()},
        {"FAX_SIDECAR_PRINT_RECORD", print_record().string()},
        {"TZ", "UTC"},
    };
    // Applied last and by assignment, so a caller's value wins over the defaults above.
    for (const auto& [k, v] : env) all[k] = v;
    auto sc = std::make_unique<SidecarProcess>(sandbox(), all);
    // Shared because the answerer outlives this function, and because a refresh has to change the
    // token that the next auth.get_bearer hands out.
    auto bearer = std::make_shared<std::string>(account_.issue_session(kFaxUser).bearer_token);
    sc->set_core_answerer([this, bearer](const std::string& method, const Json&) -> Json {
        if (method == "auth.get_bearer") return Json{{"token", *bearer}};
        if (method == "auth.get_state") return Json{{"fax_user", kFaxUser}};
        if (method == "auth.request_refresh") {
            ++refreshes_;
            *bearer = account_.issue_session(kFaxUser).bearer_token;
            return Json{{"ok", true}};
        }
        return Json("unknown method");
    });
    // Returning only after the ready event also moves the reading position past it, so later waits
    // start with the receiver's own events.
    EXPECT_TRUE(
        sc->wait_for([](const Json& l) { return l.value("event", "") == "sidecar_ready"; }));
    return sc;
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FaxServiceFixture::saved_files() const {
    std::vector<std::string> out;
    if (!fs::exists(save_dir())) return out;
    for (const auto& e : fs::directory_iterator(save_dir())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

Json FaxServiceFixture::wait_event(SidecarProcess& sc, const std::string& name) {
    // Events passed over on the way are not seen by later waits, so tests have to wait in the
    // order of printing.
    auto line = sc.wait_for([&](const Json& l) { return l.value("event", "") == name; },
                            std::chrono::seconds(30));
    if (!line) {
        ADD_FAILURE() << "no event " << name;
        return Json();
    }
    return (*line)["data"];
}

std::vector<Json> FaxServiceFixture::poll_once(SidecarProcess& sc) {
    auto id = sc.send("poll_now");
    EXPECT_TRUE(sc.answer(id).has_value());
    std::vector<Json> events;
    auto is_event = [](const Json& l) {
        std::string e = l.value("event", "");
        return !e.empty() && e != "sidecar_ready";
    };
    // Ends with the pass, whether it completed or failed. After 30 seconds without another event
    // it gives up, and the list then lacks its closing event.
    while (auto line = sc.wait_for(is_event, std::chrono::seconds(30))) {
        events.push_back(*line);
        std::string e = (*line)["event"];
        if (e == "receiver_pass_complete" || e == "receiver_error") break;
    }
    return events;
}

std::string run_tool(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The spawn call wants writable char pointers, so they point into this copy, which must not
    // change until the child is started.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    // Reading comes before waiting: a child with more output than the pipe holds would otherwise
    // block forever. The loop ends at end of file, which needs the parent's writing end closed
    // first.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(out[0]);
    // After a failed spawn there is no child to wait for, and the text is empty.
    if (rc == 0) ::waitpid(pid, nullptr, 0);
    return text;
}

}  // namespace quorvel::testing
