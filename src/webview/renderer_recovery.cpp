#include "webview/renderer_recovery.h"

namespace quorvel {

RendererRecovery::RendererRecovery(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

RendererRecovery::Step RendererRecovery::on_terminated() {
    const auto now = clock_->steady_now();
    while (!deaths_.empty() && now - deaths_.front() >= kWindow) deaths_.pop_front();
    deaths_.push_back(now);
    if (static_cast<int>(deaths_.size()) <= kReloadLimit) return Step::Reload;
    deaths_.clear();
    return Step::ShowError;
}

std::string renderer_error_page() {
    return R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Quorvel</title>
<style>
body { font-family: sans-serif; margin: 4em auto; max-width: 36em; padding: 0 1em; color: #1f2937; }
h1 { font-size: 1.4em; }
button { font-size: 1em; padding: 0.5em 1.2em; }
</style></head>
<body>
<h1>The Quorvel window stopped working</h1>
<p>The page in this window stopped working several times in a row, so it was not started again.</p>
<p>Quit Quorvel and start it again. If this keeps happening, restart the computer.</p>
<p><button type="button" id="quit"
  onclick="window.__QUORVEL__.invoke('plugin:process|exit', {code: 0})">Quit Quorvel</button>
<button type="button" id="reload" onclick="location.reload()">Reload</button></p>
</body></html>
)html";
}

}  // namespace quorvel
