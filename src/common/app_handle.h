#pragma once
// The running application as commands and background tasks see it: the event sink plus the
// desktop facilities that some commands need. The desktop shell implements it; tests use fakes.
#include "common/event_sink.h"

namespace quorvel {

class FileDialogs;  // platform/file_dialogs.h

class AppHandle : public EventSink {
public:
    // Native file and folder choosers; null where none exists (headless tests).
    virtual FileDialogs* file_dialogs() { return nullptr; }
};

}  // namespace quorvel
