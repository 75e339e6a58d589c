#pragma once
// A private CUPS scheduler with one queue, for tests that print for real: cupsd runs on a socket
// in a temporary folder (point CUPS_SERVER at socket()), and its queue's backend writes each job
// it receives, byte for byte, to a file in out_dir(). Needs /usr/sbin/cupsd (Debian's cups).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace quorvel::testing {

class CupsQueue {
  public:
    static bool available();

    // Starts cupsd and adds the raw queue `name` as the default destination; throws on failure.
    explicit CupsQueue(std::string name = "QuorvelTest");
    ~CupsQueue();
    CupsQueue(const CupsQueue&) = delete;
    CupsQueue& operator=(const CupsQueue&) = delete;

    const std::string& name() const { return name_; }
    std::string socket() const { return (dir_.path() / "cups.sock").string(); }
    std::filesystem::path out_dir() const { return dir_.path() / "out"; }

    // The files of the first `n` finished jobs, oldest first; fewer when `limit` passed first.
    std::vector<std::filesystem::path> wait_for_jobs(std::size_t n,
                                                     std::chrono::milliseconds limit) const;

  private:
    std::vector<std::filesystem::path> jobs() const;

    TempDir dir_;
    std::string name_;
    pid_t pid_ = -1;
};

}  // namespace quorvel::testing
