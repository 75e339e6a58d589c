#include "config/config_store.h"

#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/json_depth.h"
#include "config/config_file.h"
#include "config/service_settings.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Runs `body` in a child process as the user "nobody" (outside every group of the sandbox) and
// answers the text it gave, or "no answer" when it could not become that user or died.
std::string as_nobody(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        const std::string text = body();
        (void)!::write(pipe_fds[1], text.data(), text.size());
        _exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "no answer";
}

// The fixture fixes one config path, in a subfolder that this class does not create itself, so a
// case starts with no config file unless it writes one.
class ConfigStoreTest : public testing::SandboxTest {
  protected:
    fs::path file() const { return root() / "cfg" / "config.json"; }
    // Finds rescued copies by the fixed part of their name, so the time in it need not be known.
    // The config folder must exist, because directory_iterator throws on a missing one. The order
    // is unspecified, which is why callers assert a size of one before using kept[0].
    std::vector<fs::path> backups() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(file().parent_path())) {
            if (e.path().filename().string().starts_with("config.json.corrupt-")) {
                out.push_back(e.path());
            }
        }
        return out;
    }
};

// The lookup before the set gets its fallback "x" from an empty store. That fallback must not be
// stored: the file ends up holding "dark" alone.
TEST_F(ConfigStoreTest, FirstSetOfMissingFileWritesExactlyFiveLines) {
    auto store = ConfigStore::load(file(), "Device");
    EXPECT_EQ(store->get("UserSettings", "theme", "x"), "x");
    store->set("UserSettings", "theme", "dark");
    ASSERT_TRUE(store->save());
    // Two spaces of indent per level, and no line break after the closing brace.
    EXPECT_EQ(read_file(file()), "{\n  \"UserSettings\": {\n    \"theme\": \"dark\"\n  }\n}");
    EXPECT_TRUE(logged("INFO", "Device config saved to " + file().string()));
}

// Compares whole files byte for byte, so a change in indent, key order or escaping shows up here.
// The "empty store" case also proves that save writes a file when nothing was set.
TEST_F(ConfigStoreTest, FileFormat) {
    struct Case {
        const char* name;
        Json sections;
        std::string expected;
    };
    const Case cases[] = {
        {"empty store", Json::object(), "{}"},
        {"empty object and array",
         {{"A", {{"list", Json::array()}, {"obj", Json::object()}}}},
         "{\n  \"A\": {\n    \"list\": [],\n    \"obj\": {}\n  }\n}"},
        {"keys in byte order",
         {{"S", {{"b", 1}, {"a", 2}, {"B", 3}}}},
         "{\n  \"S\": {\n    \"B\": 3,\n    \"a\": 2,\n    \"b\": 1\n  }\n}"},
        {"array elements one a line",
         {{"S", {{"n", {"1", "2"}}}}},
         "{\n  \"S\": {\n    \"n\": [\n      \"1\",\n      \"2\"\n    ]\n  }\n}"},
        {"utf-8 unescaped, control escaped",
         {{"S", {{"k", "Zürich \"q\" \\ \n\x01"}}}},
         "{\n  \"S\": {\n    \"k\": \"Zürich \\\"q\\\" \\\\ \\n\\u0001\"\n  }\n}"},
        {"non-object section kept", {{"N", 5}}, "{\n  \"N\": 5\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, load would pick up the file the previous case saved, and its sections
        // would appear in this one.
        fs::remove(file());
        auto store = ConfigStore::load(file(), "Device");
        for (auto& [section, keys] : c.sections.items()) {
            // set() stores a key inside a section, so a section that is a bare number cannot be
            // entered this way; it is brought in through the file below.
            if (!keys.is_object()) continue;
            for (auto& [k, v] : keys.items()) store->set(section, k, v);
        }
        // The compact {"N": 5} goes in by reload and must come out of the save indented, with the
        // number still standing where an object is expected.
        if (c.sections.contains("N")) {
            write_file(file(), "{\"N\": 5}");
            store->reload();
        }
        ASSERT_TRUE(store->save());
        EXPECT_EQ(read_file(file()), c.expected);
    }
}

// Whatever the file holds, load hands back a usable store and logs the "loaded" line, with 0
// sections after a failure. A problem adds a line of its own at the level given in the case.
TEST_F(ConfigStoreTest, LoadOutcomes) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        std::size_t sections;
        std::string level;
        std::string message;  // "" when only the "loaded" line is expected
    };
    const std::string p = file().string();
    // The object around the brackets counts as a level. With kMaxJsonDepth brackets the nesting is
    // one level too deep and is refused; with kMaxJsonDepth - 1 it lands exactly on the bound and
    // loads. 1e999 is valid JSON grammar, but a double ends near 1.8e308. The bad byte is reported
    // as a read error, not a parse error.
    const Case cases[] = {
        {"missing", std::nullopt, 0, "INFO",
         "Device config not found at " + p + "; starting with defaults"},
        {"array", "[1, 2]", 0, "WARN",
         "Device config at " + p + " is not a JSON object; treating as empty"},
        {"only line breaks", "\n\n\r\n", 0, "", ""},
        {"object", "{\"A\": {\"k\": 1}, \"B\": 2}", 2, "", ""},
        {"bad utf-8", "{\"A\": \"\xff\"}", 0, "ERROR", "Device config read error: "},
        {"number beyond a double", "{\"UserSettings\":{\"zoom\":1e999}}", 0, "ERROR",
         "Device config parse error: "},
        {"nesting past the bound",
         "{\"A\":" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}", 0,
         "ERROR", "Device config parse error: " + json_too_deep_text()},
        {"nesting at the bound",
         "{\"A\":" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') +
             "}",
         1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file());
        if (c.content) write_file(file(), *c.content);
        auto store = ConfigStore::load(file(), "Device");
        // The size counts top-level members whatever their type: {"A": {"k": 1}, "B": 2} gives 2
        // although B is no object.
        EXPECT_EQ(store->snapshot().size(), c.sections);
        EXPECT_TRUE(logged(
            "INFO", fmt::format("Device config loaded ({} sections) from {}", c.sections, p)));
        if (!c.message.empty()) {
            EXPECT_TRUE(log_contains("[" + c.level + "] " + c.message));
        }
    }
}

TEST_F(ConfigStoreTest, ParseErrorNamesLineAndColumn) {
    write_file(file(), "{\n  \"A\": ,\n}");
    auto store = ConfigStore::load(file(), "Global");
    EXPECT_TRUE(store->snapshot().empty());
    bool found = false;
    for (auto& line : log_lines()) {
        // The three parts must occur in the same log line, but what stands between them is the
        // parser's own wording and is left open.
        found |= line.find("[ERROR] Global config parse error: ") != std::string::npos &&
                 line.find("line 2, column 8") != std::string::npos &&
                 line.ends_with("; treating as empty");
    }
    EXPECT_TRUE(found);
}

// Two ways of being unreadable: broken syntax, and sound syntax with a number too large for a
// double. Both must end in a copy of the original bytes.
TEST_F(ConfigStoreTest, BrokenFileIsKeptBeforeTheFirstSaveReplacesIt) {
    for (const std::string broken : {"{\"Account\": {\"fax_user\": \"pharm\",,}",
                                     "{\"Fax Options\":{\"polling_frequency\":1e999}}"}) {
        SCOPED_TRACE(broken);
        write_file(file(), broken);
        // Clears the copy made in the previous round, which would break the count of one below. It
        // follows write_file because backups() needs the folder to exist.
        for (const auto& b : backups()) fs::remove(b);
        auto store = ConfigStore::load(file(), "Device");
        store->set("UserSettings", "theme", "dark");
        ASSERT_TRUE(store->save());
        auto kept = backups();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(kept[0]), broken);
        EXPECT_TRUE(logged("WARN", "Device config at " + file().string() +
                                       " could not be read; kept its content at " +
                                       kept[0].string()));
        // Only the first save after the failed read keeps a copy; later ones have nothing to
        // rescue.
        ASSERT_TRUE(store->save());
        EXPECT_EQ(backups().size(), 1u);
        EXPECT_EQ(read_file(kept[0]), broken);
        // Nothing of the unreadable content is merged in; the file holds just what was set after
        // the load.
        EXPECT_EQ(read_file(file()), "{\n  \"UserSettings\": {\n    \"theme\": \"dark\"\n  }\n}");
    }
}

// A top-level array parses without error, yet it holds no sections, so it is treated like broken
// content and copied aside. The reload also drops the A section saved before, hence the bare {} at
// the end.
TEST_F(ConfigStoreTest, BrokenFileSeenByReloadIsKeptToo) {
    auto store = ConfigStore::load(file(), "Device");
    store->set("A", "k", 1);
    ASSERT_TRUE(store->save());
    write_file(file(), "[\"not\", \"an object\"]");
    store->reload();
    EXPECT_TRUE(store->snapshot().empty());
    ASSERT_TRUE(store->save());
    auto kept = backups();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), "[\"not\", \"an object\"]");
    EXPECT_EQ(read_file(file()), "{}");
}

// Two spaces and a line break hold nothing worth rescuing, so the save replaces them without
// making a copy.
TEST_F(ConfigStoreTest, BlankOrMissingFileLeavesNoBackup) {
    write_file(file(), "  \n");
    auto store = ConfigStore::load(file(), "Device");
    ASSERT_TRUE(store->save());
    EXPECT_TRUE(backups().empty());
}

TEST_F(ConfigStoreTest, BackupNameCarriesUtcDateAndTime) {
    using namespace std::chrono;
    // A fixed UTC instant, so the result depends neither on the clock nor on the machine's time
    // zone. Parts are padded with zeros: 09:30:07 becomes 093007.
    const auto t = sys_days{year{2026} / 5 / 1} + hours{9} + minutes{30} + seconds{7};
    EXPECT_EQ(ConfigStore::backup_path_for("/x/config.json", t),
              fs::path("/x/config.json.corrupt-20260501-093007"));
}

// The fallback answers for an absent key, not for a stored null. Without a fallback both read as
// null, so a caller who must tell them apart has to pass one.
TEST_F(ConfigStoreTest, GetAndSet) {
    auto store = ConfigStore::load(file(), "Device");
    store->set("S", "null", nullptr);
    EXPECT_EQ(store->get("S", "null", "fb"), Json(nullptr)) << "a stored null is present";
    EXPECT_EQ(store->get("S", "absent"), Json(nullptr));
    EXPECT_EQ(store->get("S", "absent", "fb"), "fb");
    EXPECT_EQ(store->get("Nope", "k", 7), 7);

    write_file(file(), "{\"S\": 42}");
    store->reload();
    EXPECT_EQ(store->get("S", "k", "fb"), "fb") << "a section that is no object holds no keys";
    // Setting a key in a section that holds 42 replaces the number with an object containing that
    // key.
    store->set("S", "k", "v");
    EXPECT_EQ(store->snapshot(), Json({{"S", {{"k", "v"}}}}));
}

// Reload does not merge: the unsaved Old section is gone afterwards. A file that has vanished
// empties the store as well, rather than leaving the last values in place.
TEST_F(ConfigStoreTest, ReloadReplacesEverything) {
    auto store = ConfigStore::load(file(), "Device");
    store->set("Old", "k", 1);
    write_file(file(), "{\"New\": {\"k\": 2}}");
    store->reload();
    EXPECT_EQ(store->snapshot(), Json({{"New", {{"k", 2}}}}));
    fs::remove(file());
    store->reload();
    EXPECT_TRUE(store->snapshot().empty());
}

TEST_F(ConfigStoreTest, FilesAreOwnerOnly) {
    auto device = ConfigStore::load(file(), "Device");
    device->set("A", "k", 1);
    ASSERT_TRUE(device->save());
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Folder and file made with the umask by an earlier version are closed at load.
    ::chmod(file().parent_path().c_str(), 0755);
    ::chmod(file().c_str(), 0644);
    ConfigStore::load(file(), "Device");
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The installation-wide file keeps a group grant an administrator gave it, but never "other".
    const fs::path global = root() / "g" / "config.json";
    write_file(global, "{}");
    ::chmod(global.c_str(), 0664);
    auto g = ConfigStore::load(global, "Global");
    g->set("A", "k", 1);
    ASSERT_TRUE(g->save());
    ASSERT_EQ(::stat(global.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// The installation-wide folder admits the members of its group; anyone else hears which group
// to join. Needs root, to become a user outside the folder's group.
TEST_F(ConfigStoreTest, ASaveRefusedByASharedFolderNamesTheGroupToJoin) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const fs::path shared = root() / "shared";
    fs::create_directories(shared);
    ::chmod(root().c_str(), 0711);
    ::chown(shared.c_str(), 0, 0);
    ::chmod(shared.c_str(), 02770);
    const std::string text = as_nobody([&] {
        auto store = ConfigStore::load(shared / "config.json", "Global");
        store->set("Account", "fax_user", "100@demo");
        auto saved = store->save();
        return saved ? std::string("saved") : config_error_message(saved.error());
    });
    EXPECT_EQ(text, fmt::format("This account may not change the settings shared by every user of "
                                "this computer ({}): only members of the group \"root\" may. An "
                                "administrator can add it with \"sudo adduser nobody root\"; then "
                                "sign out and in again.",
                                shared.string()));
}

// A user outside the installation's group cannot read the Global file: the store says so plainly,
// with the group and the command, in the log and to whoever would reach a service with it, and
// no address is guessed instead. Needs root, to become a user outside the folder's group.
TEST_F(ConfigStoreTest, AGlobalFileRefusedForReadingNamesTheGroupToJoin) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const fs::path shared = root() / "shared";
    write_file(shared / "config.json",
               "{\"Services\": {\"qvapi_base_url\": \"https://qv.example\"}}");
    ::chmod(root().c_str(), 0711);
    ::chown(shared.c_str(), 0, 0);
    ::chmod(shared.c_str(), 02770);
    ::chmod((shared / "config.json").c_str(), 0660);
    const std::string text = as_nobody([&] {
        testing::ScopedEnv env;
        env.unset("QUORVEL_QVAPI_URL");
        auto store = ConfigStore::load(shared / "config.json", "Global");
        auto refusal = store->read_refusal();
        auto service = service_refusal(Service::Qvapi, store.get());
        return (refusal ? config_error_message(*refusal) : "readable") + "\n" +
               service.value_or("no refusal");
    });
    const std::string advice = fmt::format(
        "This account may not read the settings shared by every user of this computer ({}): only "
        "members of the group \"root\" may. An administrator can add it with \"sudo adduser "
        "nobody root\"; then sign out and in again.",
        shared.string());
    EXPECT_EQ(text, advice + "\n" + advice);
    EXPECT_TRUE(logged("ERROR", advice));

    // Readable again (the account joined the group): nothing is refused.
    auto store = ConfigStore::load(shared / "config.json", "Global");
    EXPECT_FALSE(store->read_refusal());
    EXPECT_FALSE(service_refusal(Service::Qvapi, store.get()));
}

// A file this account may replace but not read is not replaced: nothing of what it holds could
// be kept. Needs root, to become a user the file refuses.
TEST_F(ConfigStoreTest, AFileThatCannotBeReadIsNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const fs::path open_folder = root() / "open";
    const std::string content = "{\"Token\": {\"jwt_token\": \"kept\"}}";
    write_file(open_folder / "config.json", content);
    ::chmod(root().c_str(), 0711);
    ::chmod(open_folder.c_str(), 0777);
    ::chmod((open_folder / "config.json").c_str(), 0600);
    EXPECT_EQ(as_nobody([&] {
                  auto store = ConfigStore::load(open_folder / "config.json", "Device");
                  store->set("Token", "bearer_token", "new");
                  auto saved = store->save();
                  return saved ? std::string("saved") : config_error_message(saved.error());
              }),
              "i/o: Permission denied");
    EXPECT_EQ(read_file(open_folder / "config.json"), content);
}

TEST_F(ConfigStoreTest, SaveErrors) {
    auto none = ConfigStore::load("", "Device");
    auto e = none->save();
    ASSERT_FALSE(e);
    EXPECT_EQ(config_error_message(e.error()), "missing parent directory for config path");

    // A folder standing where the file should be: the rename fails and nothing is replaced.
    fs::create_directories(file());
    // The file inside the folder is the witness that the failed save left the existing content
    // alone.
    write_file(file() / "keep", "x");
    auto store = ConfigStore::load(file(), "Device");
    store->set("A", "k", 1);
    e = store->save();
    ASSERT_FALSE(e);
    // Compares the prefix alone, as the rest of the text depends on the system.
    EXPECT_TRUE(config_error_message(e.error()).starts_with("i/o: "))
        << config_error_message(e.error());
    EXPECT_EQ(read_file(file() / "keep"), "x");
    EXPECT_EQ(store->get("A", "k"), 1) << "values stay in memory after a failed save";
}

// A value that is not UTF-8 must not make this and every later save fail: it is written with the
// bad bytes replaced, and the rest of the file stays as it was.
TEST_F(ConfigStoreTest, InvalidUtf8IsSavedReplaced) {
    // A lone 0xE9 opens a three-byte UTF-8 sequence that never follows, so the text is invalid. On
    // disk it becomes U+FFFD, the bytes EF BF BD, while the neighbouring value is untouched.
    auto store = ConfigStore::load(root() / "u" / "config.json", "Device");
    store->set("A", "k", std::string("caf\xe9"));
    store->set("A", "other", "kept");
    ASSERT_TRUE(store->save());
    EXPECT_FALSE(fs::exists(root() / "u" / "config.json.tmp"));
    // A second store reads the file afresh; the first one could answer from memory.
    auto reread = ConfigStore::load(root() / "u" / "config.json", "Device");
    EXPECT_EQ(reread->get("A", "k"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(reread->get("A", "other"), "kept");
}

// Eight threads make 25 saves each to one path, and each thread sets its own key, so the last
// value under every key is 24 whatever the interleaving.
TEST_F(ConfigStoreTest, ConcurrentSavesLeaveAWholeFile) {
    auto store = ConfigStore::load(file(), "Global");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                store->set("T", std::to_string(t), i);
                ASSERT_TRUE(store->save());
            }
        });
    }
    for (auto& th : threads) th.join();
    // With the threads joined, this save has no rival, so file and memory can be compared. The
    // parse below throws if the file is cut short or mixed from two writes.
    ASSERT_TRUE(store->save());
    const Json on_disk = Json::parse(read_file(file()));
    EXPECT_EQ(on_disk, store->snapshot());
    EXPECT_FALSE(fs::exists(root() / "cfg" / "config.json.tmp"));
}

// Two processes saving one installation-wide file (two users' sessions, or the core and the
// sidecar): no reader ever finds it empty or cut short, no save fails, and each keeps the keys it
// set, also those set only once and in a section the other one writes too.
TEST_F(ConfigStoreTest, TwoProcessesSavingOneFileLoseNothing) {
    int saves = 10000;
    if (const char* n = std::getenv("QUORVEL_CONFIG_STRESS_SAVES")) saves = std::atoi(n);
    // In memory where the system offers it: the race is in the locking, and 40,000 flushes to a
    // real disk would take most of a minute.
    std::optional<testing::TempDir> in_memory;
    if (fs::is_directory("/dev/shm")) {
        testing::ScopedEnv tmp;
        tmp.set("TMPDIR", "/dev/shm");
        in_memory.emplace();
    }
    const fs::path global = (in_memory ? in_memory->path() : root()) / "shared" / "config.json";
    write_file(global, "{\"Account\": {\"fax_user\": \"100@demo\"}}");

    auto spawn = [](auto&& body) {
        const pid_t pid = ::fork();
        if (pid == 0) _exit(body());
        return pid;
    };
    auto exit_code = [](pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    };
    const pid_t reader = spawn([&] {
        // Counts the reads that found no whole file until the writers are done (SIGTERM).
        static volatile std::sig_atomic_t stop = 0;
        std::signal(SIGTERM, [](int) { stop = 1; });
        int bad = 0;
        while (stop == 0) {
            auto text = read_bounded_file(global, kMaxConfigFileBytes);
            if (!text || !Json::parse(*text, nullptr, false).is_object()) ++bad;
        }
        return std::min(bad, 99);
    });
    std::vector<pid_t> writers;
    for (const char* name : {"a", "b"}) {
        writers.push_back(spawn([&, name] {
            auto store = ConfigStore::load(global, "Global");
            store->set("Integrations", std::string("once_") + name, true);
            for (int i = 0; i < saves; ++i) {
                store->set("Token", std::string("count_") + name, i);
                if (!store->save()) return 1;
            }
            return 0;
        }));
    }
    for (pid_t w : writers) EXPECT_EQ(exit_code(w), 0) << "a save failed";
    ::kill(reader, SIGTERM);
    EXPECT_EQ(exit_code(reader), 0) << "reads that found no whole file";

    const Json on_disk = Json::parse(read_file(global));
    EXPECT_EQ(on_disk["Token"]["count_a"], saves - 1);
    EXPECT_EQ(on_disk["Token"]["count_b"], saves - 1);
    EXPECT_EQ(on_disk["Integrations"]["once_a"], true);
    EXPECT_EQ(on_disk["Integrations"]["once_b"], true);
    EXPECT_EQ(on_disk["Account"]["fax_user"], "100@demo") << "a key nobody changed";
    for (const auto& e : fs::directory_iterator(global.parent_path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with("config.json.tmp")) << e.path();
    }
}

// A save writes only what this store changed over what the file holds now.
TEST_F(ConfigStoreTest, SaveKeepsKeysAnotherProcessSavedMeanwhile) {
    auto first = ConfigStore::load(file(), "Global");
    auto second = ConfigStore::load(file(), "Global");
    first->set("Token", "jwt_token", "a");
    ASSERT_TRUE(first->save());
    second->set("Token", "bearer_token", "b");
    ASSERT_TRUE(second->save());
    first->set("Token", "jwt_token", "a2");
    ASSERT_TRUE(first->save());
    EXPECT_EQ(Json::parse(read_file(file())),
              Json({{"Token", {{"bearer_token", "b"}, {"jwt_token", "a2"}}}}));
    // An unsaved change dropped by a reload is not written later.
    second->set("Token", "jwt_token", "stale");
    second->reload();
    ASSERT_TRUE(second->save());
    EXPECT_EQ(Json::parse(read_file(file()))["Token"]["jwt_token"], "a2");
}

TEST_F(ConfigStoreTest, AKeySetBackToWhatItHeldDoesNotUndoAnotherProcessesSave) {
    write_file(file(), R"({"UserSettings": {"logging_level": "Debug", "theme": "light"}})");
    auto first = ConfigStore::load(file(), "Global");
    auto second = ConfigStore::load(file(), "Global");
    first->set("UserSettings", "logging_level", "Info");
    ASSERT_TRUE(first->save());
    // The second one's settings dialog sets every field, the one it did not change too.
    second->set("UserSettings", "logging_level", "Warn");
    second->set("UserSettings", "logging_level", "Debug");
    second->set("UserSettings", "theme", "dark");
    ASSERT_TRUE(second->save());
    EXPECT_EQ(Json::parse(read_file(file())),
              Json({{"UserSettings", {{"logging_level", "Info"}, {"theme", "dark"}}}}));
    // A key this process itself saved is its own again: setting it back is a change.
    second->set("UserSettings", "theme", "light");
    ASSERT_TRUE(second->save());
    EXPECT_EQ(Json::parse(read_file(file()))["UserSettings"]["theme"], "light");
}

// A file past the bound is no configuration: nothing of it is held, and it is kept aside like a
// broken file before the first save replaces it.
TEST_F(ConfigStoreTest, OversizedFileIsUnreadable) {
    auto padded = [](std::size_t size) {
        const std::string head = "{\"A\": {\"k\": 1}}";
        return head + std::string(size - head.size(), ' ');
    };
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t sections;
    };
    for (const Case& c : {Case{"at the bound", kMaxConfigFileBytes, 1},
                          Case{"one byte past it", kMaxConfigFileBytes + 1, 0}}) {
        SCOPED_TRACE(c.name);
        write_file(file(), padded(c.size));
        for (const auto& b : backups()) fs::remove(b);
        auto store = ConfigStore::load(file(), "Device");
        EXPECT_EQ(store->snapshot().size(), c.sections);
        store->set("B", "k", 2);
        ASSERT_TRUE(store->save());
        EXPECT_EQ(backups().size(), c.sections == 0 ? 1u : 0u);
    }
    EXPECT_TRUE(log_contains("[ERROR] Device config read error: the file holds 1048577 bytes"));
}

// Temporary files of saves cut short (a kill between write and rename) are gone at the next
// start, and a save that fails leaves none behind.
TEST_F(ConfigStoreTest, NoTemporaryFileOutlivesASaveOrTheNextStart) {
    const fs::path folder = file().parent_path();
    write_file(file(), "{}");
    const fs::path leftovers[] = {folder / "config.json.tmp", folder / "config.json.tmp-Ab12Cd"};
    for (const auto& p : leftovers) write_file(p, "{\"half\":");
    write_file(folder / "config.json.tmp-notours", "x");
    auto store = ConfigStore::load(file(), "Device");
    for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(folder / "config.json.tmp-notours"));

    const fs::path blocked = root() / "blocked" / "config.json";
    fs::create_directories(blocked / "sub");  // a folder where the file should be
    auto failing = ConfigStore::load(blocked, "Device");
    failing->set("A", "k", 1);
    ASSERT_FALSE(failing->save());
    for (const auto& e : fs::directory_iterator(blocked.parent_path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with("config.json.tmp")) << e.path();
    }
}

}  // namespace
}  // namespace quorvel
