#pragma once
// A FileDialogs that answers each dialog from a script: the next scripted answer, or (when told
// so) drops the callback unsent, the way a dialog that never showed does.
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/file_dialogs.h"
#include "support/recording_event_sink.h"

namespace quorvel::testing {

class FakeFileDialogs final : public FileDialogs {
  public:
    // nullopt: drop the callback without answering.
    void script(std::optional<DialogAnswer> answer) {
        std::lock_guard hold(lock_);
        answers_.push_back(std::move(answer));
    }

    void show(DialogRequest request, std::function<void(DialogAnswer)> done) override {
        std::optional<DialogAnswer> answer;
        {
            std::lock_guard hold(lock_);
            requests_.push_back(request);
            if (!answers_.empty()) {
                answer = std::move(answers_.front());
                answers_.pop_front();
            }
        }
        if (answer) done(std::move(*answer));
    }

    std::vector<DialogRequest> requests() const {
        std::lock_guard hold(lock_);
        return requests_;
    }

  private:
    mutable std::mutex lock_;
    std::deque<std::optional<DialogAnswer>> answers_;
    std::vector<DialogRequest> requests_;
};

// An application handle whose file dialogs are the fake above.
class DialogAppHandle final : public RecordingEventSink {
  public:
    FileDialogs* file_dialogs() override { return &dialogs; }
    FakeFileDialogs dialogs;
};

}  // namespace quorvel::testing
