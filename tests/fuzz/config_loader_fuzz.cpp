// The configuration loader on any file content: loading, reading every setting and writing the
// store back out must never end the program.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_store.h"
#include "config/settings.h"

namespace {

// One folder for the whole run, removed when libFuzzer exits. In memory where the system offers
// it: the disk would make each input many times slower.
struct RunFolder {
    std::filesystem::path path;
    RunFolder() {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string dir = (base / "quorvel-fuzz-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        path = dir;
    }
    ~RunFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path& config_file() {
    static RunFolder folder;
    static const std::filesystem::path file = folder.path / "config.json";
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    {
        std::ofstream out(config_file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto store = ConfigStore::load(config_file(), "Global");
    const SettingsView view = read_settings(*store, *store);
    (void)view;
    (void)store->get("Account", "selected_fax_numbers");
    (void)json_text(store->snapshot(), 2);  // what a save writes
    store->reload();
    return 0;
}
