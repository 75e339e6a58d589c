/*
 * Exercises a JSON settings store through its calls, the exact bytes it writes and the log lines
 * it leaves, all inside a sandbox folder. The usual path is to put content at the config path,
 * load or reload it, change values in memory, save, and then compare the file, the snapshot or the
 * log. Content that cannot be read as settings gives an empty store, and the next save must set
 * the old bytes aside before replacing them. Further cases cover file modes, refused and failed
 * saves, invalid UTF-8 and saves from several threads at once.
 */
#include "config/config_store.h"

#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/json_depth.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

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
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The installation-wide file keeps a group grant an administrator gave it, but never "other".
    const fs::path global = root() / "g" / "config.json";
    // The mode is set with chmod afterwards because the mode a new file gets depends on the umask.
    // Saving must turn 0664 into 0660: the group keeps read and write, others lose read.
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
    // Mode 0711 on the sandbox root lets another user pass through it, so the refusal comes from
    // the shared folder itself. That one belongs to root's user and group and gives others no
    // rights.
    const fs::path shared = root() / "shared";
    fs::create_directories(shared);
    ::chmod(root().c_str(), 0711);
    ::chown(shared.c_str(), 0, 0);
    ::chmod(shared.c_str(), 02770);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Giving up root cannot be undone within a process, so a child does it and sends its result
    // back through the pipe. It leaves by _exit, which keeps it from running the parent's
    // remaining tests and exit handlers.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The order matters: after setuid the process no longer has the right to change its
        // groups. A failure exits with 2, which the parent's status check catches.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        auto store = ConfigStore::load(shared / "config.json", "Global");
        store->set("Account", "fax_user", "100@demo");
        auto saved = store->save();
        const std::string text = saved ? "saved" : config_error_message(saved.error());
        (void)!::write(pipe_fds[1], text.data(), text.size());
        _exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buf[512];
    // The loop ends at end of file, which comes once all write ends are closed. That is why the
    // parent closes its own copy first; otherwise this read would block forever.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // "root" is the name of the folder's group 0, and "nobody" that of user 65534, which the child
    // became.
    EXPECT_EQ(text, fmt::format("This account may not change the settings shared by every user of "
                                "this computer ({}): only members of the group \"root\" may. An "
                                "administrator can add it with \"sudo adduser nobody root\"; then "
                                "sign out and in again.",
                                shared.string()));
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

}  // namespace
}  // namespace quorvel
