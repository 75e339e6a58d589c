/*
 * Serves a viewer that polls a growing log. Both public calls take a fresh snapshot of the whole
 * file, cut it to the lines asked for, and store the line total and inode of that answer. The
 * stored pair helps after_line tell a position in the present file from one in a file since
 * rotated away. The file is read outside the lock, which guards only that pair.
 */
#include "logging/log_tail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/atomic_file.h"

namespace quorvel::fax_sidecar {

LogTailReader::Snapshot LogTailReader::read() const {
    Snapshot snap;
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) {
        if (errno != ENOENT) snap.error = fmt::format("cannot read log: {}", std::strerror(errno));
        return snap;
    }
    snap.file_id = static_cast<std::uint64_t>(st.st_ino);
    auto content = read_whole_file(file_);
    if (!content) {
        snap.error = content.error();
        return snap;
    }
    // Only whole lines count: the writer may be half-way through the last one.
    std::string_view text = *content;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) break;
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        snap.lines.emplace_back(line);
        start = nl + 1;
    }
    return snap;
}

void LogTailReader::remember(std::uint64_t total, std::uint64_t file_id) {
    last_total_ = total;
    last_file_id_ = file_id;
}

LogTail LogTailReader::last_lines(std::uint64_t count) {
    Snapshot snap = read();
    LogTail out;
    out.total_lines = snap.lines.size();
    out.error = std::move(snap.error);
    // Capping count at the lines present keeps the subtraction from wrapping: 200 asked of 50
    // gives 0, the whole file.
    auto from = snap.lines.size() - std::min<std::uint64_t>(count, snap.lines.size());
    out.lines.assign(std::make_move_iterator(snap.lines.begin() + static_cast<long>(from)),
                     std::make_move_iterator(snap.lines.end()));
    std::lock_guard guard(lock_);
    remember(out.total_lines, snap.file_id);
    return out;
}

LogTail LogTailReader::after_line(std::uint64_t position) {
    Snapshot snap = read();
    LogTail out;
    out.total_lines = snap.lines.size();
    out.error = std::move(snap.error);
    std::lock_guard guard(lock_);
    // Catches a new file that has already outgrown the old position: after an answer of 120, a new
    // file with 150 lines is read from 0, where the size check alone would skip 120 lines. A
    // position past the end, say 120 of 40, starts over in either case.
    bool rotated = last_total_ && *last_total_ == position && last_file_id_ != snap.file_id;
    std::uint64_t from = position;
    if (rotated || position > snap.lines.size()) from = 0;
    out.lines.assign(std::make_move_iterator(snap.lines.begin() + static_cast<long>(from)),
                     std::make_move_iterator(snap.lines.end()));
    remember(out.total_lines, snap.file_id);
    return out;
}

}  // namespace quorvel::fax_sidecar
