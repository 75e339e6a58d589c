#pragma once
// Where the sidecar keeps its files. Everything lives under the application's data folder
// ($XDG_DATA_HOME/com.brightwell.quorvel, else ~/.local/share/com.brightwell.quorvel):
//   sidecar/address_book.sqlite3   contacts and their groups
//   sidecar/cover_config.json      cover-sheet settings
//   sidecar/received_faxes.sqlite3 the faxes already saved by the receiver
//   sidecar/outbox.sqlite3         outgoing fax jobs
//   sidecar/scanner.json           the remembered scanner and its settings
//   sidecar/tmp/                   files made for sends (cover pages, converted attachments)
//                                  and scanned documents
//   sidecar/unfinished-saves/      the hidden files a download is writing in another folder
//   logs/fax-sidecar.log           this program's log (rotated to fax-sidecar.1.log ...)
// The autostart entry lies in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
#include <filesystem>

namespace quorvel::fax_sidecar {

struct SidecarPaths {
    std::filesystem::path data_dir;  // .../com.brightwell.quorvel/sidecar
    std::filesystem::path log_dir;   // .../com.brightwell.quorvel/logs
    std::filesystem::path log_file;  // log_dir / "fax-sidecar.log"
    std::filesystem::path autostart_dir;
    std::filesystem::path executable_dir;  // the folder of this program, beside `quorvel`

    std::filesystem::path address_book_file() const { return data_dir / "address_book.sqlite3"; }
    std::filesystem::path cover_config_file() const { return data_dir / "cover_config.json"; }
    std::filesystem::path outbox_file() const { return data_dir / "outbox.sqlite3"; }
    std::filesystem::path scanner_preference_file() const { return data_dir / "scanner.json"; }
    std::filesystem::path temp_dir() const { return data_dir / "tmp"; }
    std::filesystem::path save_journal_dir() const { return data_dir / "unfinished-saves"; }
    std::filesystem::path received_ledger_file() const {
        return data_dir / "received_faxes.sqlite3";
    }

    // From the environment; creates data_dir and log_dir, owner-only.
    static SidecarPaths from_environment();
};

}  // namespace quorvel::fax_sidecar
