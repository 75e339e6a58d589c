#pragma once
// The window operations the page's framework commands and the start-up's flows act on; the
// desktop shell implements them on window "main", tests on a fake.
#include <functional>

namespace quorvel {

// Every operation may fail, and failures are ignored.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool unminimize() = 0;
    virtual bool set_focus() = 0;
};

// The application's exit, with the code the process ends with.
using ExitRequest = std::function<void(int code)>;

}  // namespace quorvel
