#!/usr/bin/env python3
"""Black-box test of the desktop shell: the real quorvel binary, driven through WebKitWebDriver.

Needs a display, a D-Bus session and WEBKIT_DISABLE_COMPOSITING_MODE=1 (scripts/blackbox.sh
provides all three). Usage: shell_blackbox.py <build-dir>"""
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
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


@contextlib.contextmanager
def tray_host():
    """A tray host on the session bus while the block runs; the running application has
    registered its icon with it when the block starts."""
    host = subprocess.Popen([os.path.join(os.path.dirname(BINARY), "fake-tray-host")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if host.stdout.readline().strip() != "ready":
            raise AssertionError("the tray host did not start")
        if not host.stdout.readline().startswith("registered"):
            raise AssertionError("the application did not register its tray icon")
        yield
    finally:
        host.stdin.close()
        host.wait(timeout=10)
        host.stdout.close()


TRAY_HOST_GONE = "the tray host went away; the window hidden to the tray is shown minimized"


def wait_shown_minimized(display, windows, timeout=10):
    """Waits until one of `windows` is mapped again asking to be iconic. With no window manager
    the server maps it on screen; a window manager would keep it in the task bar."""
    deadline = time.monotonic() + timeout
    while not any(display.viewable(w) and display.initial_state(w) == 3 for w in windows):
        if time.monotonic() > deadline:
            raise AssertionError("the window hidden to the tray was not shown minimized")
        time.sleep(0.05)  # a third client gets no map signal without selecting on the root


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
        with tray_host(), self.close_to_tray():
            for launch in range(50):
                for w in windows:
                    display.request_close(w)
                self.driver.wait_for("return document.visibilityState === 'hidden'")
                second = subprocess.run([BINARY, "--reauth"], timeout=60, capture_output=True)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertNotIn(b"Quorvel starting", second.stdout)  # no log, window or sidecar
                for word in (b"WARNING", b"CRITICAL"):
                    self.assertNotIn(word, second.stderr)
                try:
                    self.driver.wait_for("return document.visibilityState === 'visible'", timeout=10)
                except WebDriverError:
                    self.fail(f"launch {launch + 1} left the window hidden")

    def test_a_window_hidden_to_the_tray_comes_back_minimized_when_the_tray_host_goes_away(self):
        display = x11.Display()
        windows = display.windows_of(running_pid())
        self.assertTrue(windows)
        told = log_count(TRAY_HOST_GONE)
        # Whatever happens, the window is back on screen for the tests that follow.
        self.addCleanup(subprocess.run, [BINARY], timeout=60, capture_output=True)
        with self.close_to_tray():
            # A host leaving while the window is on screen changes nothing; the bus tells us of
            # it before the next host's leaving, so the one line below is the hidden window's.
            with tray_host():
                pass
            with tray_host():
                for w in windows:
                    display.request_close(w)
                self.driver.wait_for("return document.visibilityState === 'hidden'")
                self.assertFalse(any(display.viewable(w) for w in windows))
            # The watcher's name has left the bus with the host.
            wait_shown_minimized(display, windows)
            wait_logged(TRAY_HOST_GONE, told + 1)
            self.assertEqual(log_count(TRAY_HOST_GONE), told + 1)

    @contextlib.contextmanager
    def close_to_tray(self):
        self.assertTrue(self.invoke("set_close_to_tray", {"enabled": True})["ok"])
        try:
            yield
        finally:
            self.invoke("set_close_to_tray", {"enabled": False})

    def test_close_to_tray_without_a_tray_host_minimizes_instead_of_hiding(self):
        # Under a plain window manager nothing could show a hidden window again.
        windows = x11.Display().windows_of(running_pid())
        self.assertTrue(windows)
        root = x11.RootMessages()
        with self.close_to_tray():
            for w in windows:
                root.display.request_close(w)
            self.assertTrue(root.iconify_requested(windows), "the window did not ask to be minimized")
            self.assertEqual(self.driver.execute("return document.visibilityState"), "visible")
            self.assertTrue(any(root.display.viewable(w) for w in windows))
            # The close warning's "Minimize to Tray" does the same.
            self.assertTrue(self.invoke("plugin:window|hide", {"label": "main"})["ok"])
            self.assertTrue(root.iconify_requested(windows))
            self.assertEqual(self.driver.execute("return document.visibilityState"), "visible")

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


def web_processes(app_pid):
    """The web processes the application started (the page's renderer among them)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == app_pid and comm.startswith("WebKitWebProces"):
            found.append(int(pid))
    return found


def log_path():
    return os.path.join(os.environ["XDG_DATA_HOME"], "com.brightwell.quorvel", "logs", "quorvel.log")


def own_global_env(folder):
    """The environment of a run whose Global file is its own, never the one beside the build."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.json"), "w", encoding="utf-8") as f:
        f.write("{}")
    return dict(os.environ, QV_GLOBAL_CONFIG_DIR=folder)


def log_count(text):
    try:
        with open(log_path(), encoding="utf-8", errors="replace") as f:
            return f.read().count(text)
    except FileNotFoundError:
        return 0


def wait_logged(text, count, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(log_path(), encoding="utf-8", errors="replace") as f:
                if f.read().count(text) >= count:
                    return
        except FileNotFoundError:
            pass  # not yet started
        if time.monotonic() > deadline:
            raise AssertionError(f"not logged {count} times: {text}")
        time.sleep(0.05)  # the log file has no change signal to wait on


class RendererCrash(unittest.TestCase):
    """The page's web process dies (as under a software-GL crash): the page comes back, and when
    it keeps dying the window says so instead of freezing. Without WebDriver, which ends its
    session when the page crashes."""

    RELOADED = "the page's web process crashed; reloading the page"
    GAVE_UP = "showing the error page"
    LOADED = "[INFO] page loaded"

    def test_a_killed_renderer_is_logged_and_the_page_comes_back_until_it_dies_too_often(self):
        wait_name_released("com.brightwell.quorvel")
        loaded, reloaded, gave_up = (log_count(t) for t in (self.LOADED, self.RELOADED, self.GAVE_UP))
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        app = subprocess.Popen([BINARY], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=own_global_env(folder))
        try:
            wait_logged(self.LOADED, loaded + 1)
            for n in range(1, 5):
                pids = web_processes(app.pid)
                self.assertTrue(pids, "no web process found")
                for pid in pids:
                    os.kill(pid, signal.SIGKILL)
                if n < 4:
                    wait_logged(self.RELOADED, reloaded + n)
                else:
                    # Once more within the minute: the plain page with the way out instead.
                    wait_logged(self.GAVE_UP, gave_up + 1)
                # The page (or the error page) is shown again by a new web process.
                wait_logged(self.LOADED, loaded + 1 + n)
                self.assertNotEqual(web_processes(app.pid), pids)
            self.assertEqual(log_count(self.RELOADED), reloaded + 3)
        finally:
            app.terminate()
            self.assertEqual(app.wait(timeout=30), 0)
        wait_name_released("com.brightwell.quorvel")


def start_xembed_tray():
    """A panel's XEmbed tray (trayer) with no StatusNotifierWatcher, once it holds the tray
    selection that status icons dock with."""
    if shutil.which("trayer") is None:
        raise unittest.SkipTest("trayer is not installed (scripts/setup.sh installs it)")
    tray = subprocess.Popen(["trayer"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        display = x11.Display()
        deadline = time.monotonic() + 30
        while not display.selection_owner("_NET_SYSTEM_TRAY_S0"):
            if tray.poll() is not None:
                raise AssertionError("the tray ended")
            if time.monotonic() > deadline:
                raise AssertionError("the tray never took the tray selection")
            time.sleep(0.05)  # the selection has no change signal short of XFixes
    except BaseException:
        stop_xembed_tray(tray)
        raise
    return tray


def stop_xembed_tray(tray):
    tray.terminate()
    tray.wait(timeout=10)


class CleanRun(unittest.TestCase):
    def test_a_clean_start_and_exit_print_no_toolkit_criticals_and_log_no_warnings(self):
        self.clean_run()

    def test_a_clean_start_and_exit_beside_an_xembed_tray_print_no_toolkit_criticals(self):
        # A panel with an XEmbed tray and no StatusNotifierWatcher, where the tray icon is a
        # status icon that the tray embeds.
        tray = start_xembed_tray()
        self.addCleanup(stop_xembed_tray, tray)
        self.clean_run()

    def clean_run(self):
        wait_name_released("com.brightwell.quorvel")
        try:
            with open(log_path(), encoding="utf-8", errors="replace") as f:
                before = len(f.read())
        except FileNotFoundError:
            before = 0
        loaded, ready = log_count("[INFO] page loaded"), log_count("sidecar_ready received")
        with tempfile.TemporaryFile(mode="w+") as err:
            folder = tempfile.mkdtemp()
            self.addCleanup(shutil.rmtree, folder)
            app = subprocess.Popen([BINARY], stdout=subprocess.DEVNULL, stderr=err,
                                   env=own_global_env(folder))
            try:
                wait_logged("[INFO] page loaded", loaded + 1)
                wait_logged("sidecar_ready received", ready + 1)
            finally:
                app.terminate()
                self.assertEqual(app.wait(timeout=30), 0)
            err.seek(0)
            self.assertNotIn("CRITICAL", err.read())
        with open(log_path(), encoding="utf-8", errors="replace") as f:
            run = f.read()[before:]
        self.assertIn("===== Quorvel starting =====", run)
        self.assertEqual([l for l in run.splitlines() if "[WARN]" in l or "[ERROR]" in l], [])


class XembedTray(unittest.TestCase):
    """Beside an XEmbed tray, with no StatusNotifierWatcher on the bus: the tray embeds our
    status icon, which is then the way back to a window closed to the tray."""

    @classmethod
    def setUpClass(cls):
        wait_name_released("com.brightwell.quorvel")
        cls.tray = start_xembed_tray()
        cls.folder = tempfile.mkdtemp()
        try:
            cls.driver = Driver(BINARY, ["--automation"], env=own_global_env(cls.folder))
            cls.driver.wait_for(
                "return document.readyState === 'complete' && !!window.__QUORVEL__")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        driver = getattr(cls, "driver", None)
        if driver is not None:
            try:
                driver.execute("window.__QUORVEL__.invoke('plugin:process|exit', {code: 0})")
            except WebDriverError:
                pass
            driver.quit()
            wait_name_released("com.brightwell.quorvel")
        stop_xembed_tray(cls.tray)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def invoke(self, name, args=None):
        return self.driver.execute_async(INVOKE, name, args or {})

    def second_launch_restores(self):
        second = subprocess.run([BINARY], timeout=60, capture_output=True,
                                env=own_global_env(self.folder))
        self.assertEqual(second.returncode, 0, second.stderr)
        self.driver.wait_for("return document.visibilityState === 'visible'", timeout=10)

    def embedded_with_close_to_tray(self):
        """The app's windows, once the tray has embedded our icon and close-to-tray is on."""
        display = x11.Display()
        pid = running_pid()
        deadline = time.monotonic() + 30
        while not display.embedded_windows_of(pid):
            self.assertLess(time.monotonic(), deadline, "the tray never embedded our icon")
            time.sleep(0.05)  # embedding sends nothing to a third client
        windows = display.windows_of(pid)
        self.assertTrue(windows)
        self.assertTrue(self.invoke("set_close_to_tray", {"enabled": True})["ok"])
        self.addCleanup(self.invoke, "set_close_to_tray", {"enabled": False})
        return display, windows

    def test_close_to_tray_hides_the_window_and_a_second_launch_brings_it_back(self):
        display, windows = self.embedded_with_close_to_tray()

        for w in windows:
            display.request_close(w)
        try:
            self.driver.wait_for("return document.visibilityState === 'hidden'", timeout=10)
        except WebDriverError:
            self.fail("closing left the window on screen (minimized?) beside a tray showing our icon")
        self.assertFalse(any(display.viewable(w) for w in windows))
        self.second_launch_restores()

        # The close warning's "Minimize to Tray" hides it too.
        self.assertTrue(self.invoke("plugin:window|hide", {"label": "main"})["ok"])
        self.driver.wait_for("return document.visibilityState === 'hidden'", timeout=10)
        self.assertFalse(any(display.viewable(w) for w in windows))
        self.second_launch_restores()

    def test_when_the_tray_quits_a_window_hidden_to_it_comes_back_minimized(self):
        display, windows = self.embedded_with_close_to_tray()
        told = log_count(TRAY_HOST_GONE)
        for w in windows:
            display.request_close(w)
        self.driver.wait_for("return document.visibilityState === 'hidden'", timeout=10)
        self.assertFalse(any(display.viewable(w) for w in windows))

        stop_xembed_tray(self.tray)
        self.addCleanup(self.restart_tray)
        wait_shown_minimized(display, windows)
        wait_logged(TRAY_HOST_GONE, told + 1)
        self.assertEqual(log_count(TRAY_HOST_GONE), told + 1)
        self.second_launch_restores()

    @classmethod
    def restart_tray(cls):
        cls.tray = start_xembed_tray()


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
