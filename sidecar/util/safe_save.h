#pragma once
// Saving files whose names come from outside (a fax id, a caller id, the service's texts): the
// name is cut down to a safe character set, so it can only name a file directly inside the target
// folder, and an existing file is never replaced; a taken name gets "_2", "_3", ... appended.
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

// Letters, digits, "-", "_" and "." stay; every other character becomes "_"; leading dots are
// dropped and the stem is at most 100 characters; nothing left gives `fallback`.
std::string safe_file_stem(std::string_view text, std::string_view fallback = "fax");

// Writes `content` to a new file "<stem><ext>" (or the first free "<stem>_N<ext>") in `folder`,
// creating the folder. The file appears whole or not at all. `stem` must be a safe_file_stem.
// With a `journal_dir`, the hidden temporary file is recorded there while it exists (see
// save_journal.h), so a run cut short leaves nothing in `folder` past the next start.
tl::expected<std::filesystem::path, std::string> save_new_file(
    const std::filesystem::path& folder, std::string_view stem, std::string_view ext,
    std::string_view content, const std::filesystem::path& journal_dir = {});

// The steps of a save, for callers that must record each one (the receiver's ledger): a hidden
// temporary file is written and flushed under a name chosen beforehand, then linked to its
// visible name.
//
// ".incoming-XXXXXX" with six random letters and digits; `is_incoming_name` recognises them.
std::string incoming_file_name();
bool is_incoming_name(std::string_view file_name);
// Creates `path` (never an existing file) owner-only and writes and flushes `content`; a failed
// write removes what it made. The error is the errno (EEXIST: the name is taken).
tl::expected<void, int> write_new_file(const std::filesystem::path& path, std::string_view content);
// Gives `file` a second name "<stem><ext>" or the first free "<stem>_N<ext>" beside it in
// `folder`, without touching any existing file.
tl::expected<std::filesystem::path, std::string> link_to_free_name(
    const std::filesystem::path& file, const std::filesystem::path& folder, std::string_view stem,
    std::string_view ext);
// Flushes the folder's entries, so a new name survives a crash of the machine.
void sync_folder(const std::filesystem::path& folder);

}  // namespace quorvel::fax_sidecar
