// The other half of the page's bridge (see bridge.js), injected at document start into the top
// frame of our own page only, in a script world of its own. The core's message handler exists in
// this world alone, so this script is the only one that can post to it: scripts of the page's
// frames, whatever their origin, run in the page's world and never see it.
(function () {
  "use strict";
  if (window.top !== window) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!channel) return;

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function reply(id, kind, text) {
    document.dispatchEvent(new CustomEvent("quorvel:reply", { detail: id + "\n" + kind + text }));
  }

  document.addEventListener("quorvel:call", function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    var cut = text.indexOf("\n");
    if (cut < 1) return;
    event.preventDefault();
    var id = text.slice(0, cut);
    channel.postMessage(text.slice(cut + 1)).then(
      function (answer) {
        reply(id, "r", answer);
      },
      function (e) {
        reply(id, "e", errorText(e));
      }
    );
  });
})();
