// Shows whether the command bridge answers, so a core built without the page is still checkable.
(function () {
  var out = document.getElementById("bridge-state");
  var q = window.__QUORVEL__;
  if (!q) { out.textContent = "absent"; return; }
  q.invoke("get_close_to_tray", {}).then(
    function (v) { out.textContent = "ok (close to tray: " + JSON.stringify(v) + ")"; },
    function (e) { out.textContent = "error: " + e; });
})();
