#!/usr/bin/env python3
"""Black-box test of the desktop shell: the real quorvel binary, driven through WebKitWebDriver.

Needs a display, a D-Bus session and WEBKIT_DISABLE_COMPOSITING_MODE=1 (scripts/blackbox.sh
provides all three). Usage: shell_blackbox.py <build-dir>"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, WebDriverError  # noqa: E402
import x11  # noqa: E402

BINARY = None

INVOKE = """
const [name, args, done] = arguments;
window.__QUORVEL__.invoke(name, args).then(
  (value) => done({ok: true, value}),
  (error) => done({ok: false, error, type: typeof error}));
"""


# Run inside a frame: what the frame can see of the bridge, and what posting to the message
# handler it sees gives back (postMessage always returns a promise; an answer would be its value).
FRAME_PROBE = """
const done = arguments[0];
const seen = {origin: String(window.origin), api: typeof window.__QUORVEL__};
try { seen.parent_api = typeof window.parent.__QUORVEL__; } catch (e) { seen.parent_api = 'blocked'; }
const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.quorvel;
seen.handler = typeof handler;
Promise.all([
  JSON.stringify({cmd: 'get_app_state', args: {}}),
  JSON.stringify({cmd: 'sidecar_rpc', args: {method: 'read_file', params: {path: '/etc/passwd'}}}),
].map((m) => handler.postMessage(m))).then(
  (answers) => done(Object.assign(seen, {answers: answers.map((a) => typeof a)})),
  (e) => done(Object.assign(seen, {answers: String(e)})));
"""


def wait_name_released(name, timeout=30):
    """Waits until no process owns the single-instance name on the session bus."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
            capture_output=True, text=True).stdout
        if "false" in out:
            return
        time.sleep(0.05)  # the bus sends no signal we could wait on without a main loop
    raise AssertionError(f"{name} still owned after {timeout}s")


def running_pid():
    """The one running copy of the application under test."""
    exe = os.path.realpath(BINARY)
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == exe:
                pids.append(int(pid))
        except OSError:
            continue
    if len(pids) != 1:
        raise AssertionError(f"expected one running copy, found {pids}")
    return pids[0]


class ShellBlackBox(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wait_name_released("com.brightwell.quorvel")
        cls.driver = Driver(BINARY, ["--automation"])
        cls.driver.wait_for("return document.readyState === 'complete' && !!window.__QUORVEL__")

    @classmethod
    def tearDownClass(cls):
        # End the program the way the page does, so the next test does not wait for the driver to
        # take it down.
        try:
            cls.driver.execute("window.__QUORVEL__.invoke('plugin:process|exit', {code: 0})")
        except WebDriverError:
            pass
        cls.driver.quit()
        wait_name_released("com.brightwell.quorvel")

    def invoke(self, name, args=None):
        return self.driver.execute_async(INVOKE, name, args or {})

    def log_text(self):
        path = os.path.join(os.environ["XDG_DATA_HOME"], "com.brightwell.quorvel", "logs",
                            "quorvel.log")
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def add_frame(self, attributes):
        """Adds an iframe with `attributes` to the page and returns its element. The frame keeps
        its first, empty document: the shell lets no frame navigate (an srcdoc included)."""
        self.driver.execute("""
          const frame = document.createElement('iframe');
          for (const [k, v] of Object.entries(arguments[0])) frame.setAttribute(k, v);
          frame.id = 'probe';
          document.body.appendChild(frame);
        """, attributes)
        return self.driver.find("#probe")

    def tearDown(self):
        self.driver.switch_to_frame(None)
        self.driver.execute("document.querySelectorAll('iframe').forEach((f) => f.remove())")

    def test_frames_of_the_page_get_no_answer_and_are_logged(self):
        before = self.log_text().count("bridge message refused")
        sandboxed = {"origin": "null", "api": "undefined", "parent_api": "blocked"}
        for attributes, expected in [
            ({"sandbox": "allow-scripts", "srcdoc": "<p>sandboxed</p>"}, sandboxed),
            ({"sandbox": "allow-scripts"}, sandboxed),
            ({}, {"origin": "quorvel://localhost", "api": "undefined"}),
        ]:
            with self.subTest(attributes=attributes):
                self.driver.switch_to_frame(self.add_frame(attributes))
                seen = self.driver.execute_async(FRAME_PROBE)
                self.driver.switch_to_frame(None)
                self.driver.execute("document.getElementById('probe').remove()")
                self.assertEqual({k: seen[k] for k in expected}, expected)
                self.assertEqual((seen["handler"], seen["answers"]), ("object", ["undefined"] * 2))
        # The page's own world does not reach the commands' handler either, only its bridge.
        self.assertEqual(self.driver.execute_async(FRAME_PROBE)["answers"], ["undefined"] * 2)
        self.assertTrue(self.invoke("get_app_state")["ok"])
        deadline = time.monotonic() + 10
        while self.log_text().count("bridge message refused") < before + 8:
            self.assertLess(time.monotonic(), deadline, "refused messages were not logged")
            time.sleep(0.05)  # the log file has no change signal to wait on
        self.assertIn("bridge message refused: it came from a frame, not through the bridge "
                      "(get_app_state)", self.log_text())

    def test_frames_of_another_origin_are_not_loaded(self):
        refused = self.driver.execute_async("""
          const done = arguments[0];
          document.addEventListener('securitypolicyviolation',
              (e) => done([e.violatedDirective, e.blockedURI]), {once: true});
          const frame = document.createElement('iframe');
          frame.src = 'data:text/html,<script>parent.postMessage("ran", "*")<' + '/script>';
          window.addEventListener('message', (e) => done(['ran', String(e.data)]), {once: true});
          document.body.appendChild(frame);
        """)
        self.assertEqual(refused[0], "frame-src")

    def test_page_comes_from_our_scheme(self):
        self.assertTrue(self.driver.execute("return location.href").startswith("quorvel://localhost/"))

    def test_app_command_answers(self):
        answer = self.invoke("get_app_state")
        self.assertTrue(answer["ok"], answer)
        self.assertIn("validation_status", answer["value"])

    def test_unknown_command_rejects_with_text(self):
        answer = self.invoke("no_such_command")
        self.assertEqual(answer, {"ok": False, "error": "Command no_such_command not found",
                                  "type": "string"})

    def test_window_close_is_refused_by_the_gate(self):
        answer = self.invoke("plugin:window|close", {"label": "main"})
        self.assertEqual(answer["error"], "Command plugin:window|close not allowed by ACL")
        self.assertEqual(answer["type"], "string")

    def test_event_reaches_every_listener(self):
        got = self.driver.execute_async("""
          const done = arguments[0];
          const q = window.__QUORVEL__;
          const seen = [];
          const finish = () => { if (seen.length === 2) done(seen); };
          Promise.all([
            q.listen('bb-ping', (p) => { seen.push(['a', p]); finish(); }),
            q.listen('bb-ping', (p) => { seen.push(['b', p]); finish(); }),
          ]).then(() => q.invoke('plugin:event|emit', {event: 'bb-ping', payload: {n: 7}}));
        """)
        self.assertEqual(sorted(got), [["a", {"n": 7}], ["b", {"n": 7}]])

    def test_other_origins_are_not_loaded(self):
        self.driver.execute("location.href = 'https://example.invalid/'")
        self.driver.wait_for("return document.readyState === 'complete'")
        self.assertTrue(self.driver.execute("return location.href").startswith("quorvel://localhost/"))

    def test_second_launch_restores_the_window_closed_to_the_tray_and_exits_zero(self):
        # Many times over: a hand-off lost now and then (a launch that exits before its message
        # has left) shows only in a series.
        display = x11.Display()
        windows = display.windows_of(running_pid())
        self.assertTrue(windows)
        self.assertTrue(self.invoke("set_close_to_tray", {"enabled": True})["ok"])
        try:
            for launch in range(50):
                for w in windows:
                    display.request_close(w)
                self.driver.wait_for("return document.visibilityState === 'hidden'")
                second = subprocess.run([BINARY, "--reauth"], timeout=60, capture_output=True)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertNotIn(b"Quorvel starting", second.stdout)  # no log, window or sidecar
                try:
                    self.driver.wait_for("return document.visibilityState === 'visible'", timeout=10)
                except WebDriverError:
                    self.fail(f"launch {launch + 1} left the window hidden")
        finally:
            self.invoke("set_close_to_tray", {"enabled": False})

    def test_the_users_data_is_closed_to_other_users(self):
        # The sidecar's stores exist once it is ready.
        deadline = time.monotonic() + 30
        while self.invoke("sidecar_is_ready") != {"ok": True, "value": True}:
            self.assertLess(time.monotonic(), deadline, "the sidecar never became ready")
            time.sleep(0.05)
        app = "com.brightwell.quorvel"
        data = os.path.join(os.environ["XDG_DATA_HOME"], app)
        folders = [data, os.path.join(data, "webview"), os.path.join(data, "logs"),
                   os.path.join(data, "sidecar"),
                   os.path.join(os.environ["XDG_CACHE_HOME"], app),
                   os.path.join(os.environ["XDG_CACHE_HOME"], app, "webview"),
                   os.path.join(os.environ["XDG_CONFIG_HOME"], app)]
        for folder in folders:
            self.assertEqual(oct(os.stat(folder).st_mode & 0o777), "0o700", folder)
        files = [os.path.join(data, "logs", "quorvel.log")]
        files += [os.path.join(data, "sidecar", n) for n in os.listdir(os.path.join(data, "sidecar"))
                  if ".sqlite3" in n]
        self.assertGreaterEqual(len(files), 4, files)
        for file in files:
            self.assertEqual(oct(os.stat(file).st_mode & 0o777), "0o600", file)

    def test_page_is_served_with_a_content_security_policy(self):
        # An inline script is refused; the bridge (injected by the shell) is not affected.
        ran = self.driver.execute_async("""
          const done = arguments[0];
          window.__inlineRan = false;
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true;';
          document.head.appendChild(s);
          fetch('https://example.invalid/').then(() => done('fetched'), () => done(window.__inlineRan));
        """)
        self.assertIs(ran, False)


class CommandLine(unittest.TestCase):
    def test_version_prints_and_exits(self):
        out = subprocess.run([BINARY, "--version"], capture_output=True, text=True, timeout=30)
        self.assertEqual((out.returncode, out.stdout), (0, "quorvel 3.5.3\n"))


class LocalStorage(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        first = Driver(BINARY, ["--automation"])
        try:
            first.wait_for("return document.readyState === 'complete' && !!window.__QUORVEL__")
            first.execute("localStorage.setItem('quorvel-blackbox', 'kept')")
            try:  # the process may end before the driver hears back
                first.execute("window.__QUORVEL__.invoke('plugin:process|exit', {code: 0})")
            except WebDriverError:
                pass
        finally:
            first.quit()
        wait_name_released("com.brightwell.quorvel")
        second = Driver(BINARY, ["--automation"])
        try:
            second.wait_for("return document.readyState === 'complete'")
            self.assertEqual(second.execute("return localStorage.getItem('quorvel-blackbox')"), "kept")
        finally:
            second.quit()


if __name__ == "__main__":
    BINARY = os.path.join(os.path.abspath(sys.argv.pop(1)), "bin", "quorvel")
    unittest.main(verbosity=2)
