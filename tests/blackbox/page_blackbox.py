#!/usr/bin/env python3
"""In-app tests of the page: the real quorvel binary with its real fax sidecar, driven through
WebKitWebDriver, against the loopback stand-ins of the account backend and the fax service.

Needs a display and a D-Bus session (scripts/blackbox.sh provides both). Every test runs the
application with configuration, data and web storage folders of its own, so each starts as a
first run. Usage: page_blackbox.py <build-dir>"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_blackbox import wait_name_released  # noqa: E402
from webdriver import CONTROL, Driver, WebDriverError  # noqa: E402
import x11  # noqa: E402

BIN = None

# Finds an element by its visible text; the page's buttons carry no other stable handle.
BY_TEXT = """
const [selector, text] = arguments;
const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
"""
CLICK_TEXT = BY_TEXT + "if (!el) return false; el.click(); return true;"
HAS_TEXT = BY_TEXT + "return !!el;"


def global_file(env):
    return os.path.join(env["QV_GLOBAL_CONFIG_DIR"], "config.json")


def sandbox_env(root, extra=None):
    env = dict(os.environ)
    env.update({
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "QV_GLOBAL_CONFIG_DIR": os.path.join(root, "global"),
    })
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "QV_GLOBAL_CONFIG_DIR"):
        os.makedirs(env[key], exist_ok=True)
    # The Global file is looked for only where one exists; without one here the application
    # would fall back to (and write) the copy beside the executable in the build folder.
    with open(global_file(env), "w", encoding="utf-8") as f:
        f.write("{}")
    env.update(extra or {})
    return env


# Runs the application for the driver and writes its exit code where the test can read it.
EXIT_RECORDER = """#!/usr/bin/env python3
import subprocess, sys
code = subprocess.call([sys.argv[1]] + sys.argv[3:])
with open(sys.argv[2], "w") as f:
    f.write(str(code))
sys.exit(code)
"""


class App:
    """One run of the application; `exit()` ends it the way the page does."""

    def __init__(self, env):
        wait_name_released("com.brightwell.quorvel")
        self.env = env
        self.exit_file = os.path.join(env["XDG_CACHE_HOME"], "quorvel-exit-code")
        recorder = os.path.join(env["XDG_CACHE_HOME"], "run-quorvel")
        with open(recorder, "w", encoding="utf-8") as f:
            f.write(EXIT_RECORDER)
        os.chmod(recorder, 0o755)
        self.driver = Driver(recorder, [os.path.join(BIN, "quorvel"), self.exit_file, "--automation"],
                             env=env)
        self.driver.wait_for("return document.readyState === 'complete' && !!window.__QUORVEL__")

    def pid(self):
        exe = os.path.realpath(os.path.join(BIN, "quorvel"))
        # Not quorvel-standins, whose path begins the same way.
        pids = [p for p in pids_of(exe, self.env)
                if os.readlink(f"/proc/{p}/exe") in (exe, exe + " (deleted)")]
        if len(pids) != 1:
            raise AssertionError(f"expected one quorvel process, found {pids}")
        return pids[0]

    def exit_code(self, timeout=30):
        """The code the program ended with, once it has ended."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(self.exit_file, encoding="utf-8") as f:
                    return int(f.read())
            except (OSError, ValueError):
                if time.monotonic() > deadline:
                    raise AssertionError(f"the program did not end within {timeout}s") from None
            time.sleep(0.05)  # the ended program leaves only this file behind

    def wait(self, script, *args, timeout=30):
        """Polls `script` (called with `args`) until it returns a true value."""
        if args:
            script = f"return (function() {{ {script} }}).apply(null, {json.dumps(list(args))});"
        return self.driver.wait_for(script, timeout=timeout)

    def wait_text(self, selector, text, timeout=30):
        self.wait(HAS_TEXT, selector, text, timeout=timeout)

    def click_text(self, selector, text, timeout=30):
        self.wait(CLICK_TEXT, selector, text, timeout=timeout)

    def exit(self):
        try:  # the process may end before the driver hears back
            self.driver.execute("window.__QUORVEL__.invoke('plugin:process|exit', {code: 0})")
        except WebDriverError:
            pass
        self.driver.quit()
        wait_name_released("com.brightwell.quorvel")


def wait_until(check, what, timeout=120, log=None):
    """Polls `check` until it returns a true value, which it returns; on a time-out the error
    names `what` and ends with the last lines of the file `log`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)  # files and other processes' output give no signal of their own
    tail = ""
    if log and os.path.exists(log):
        with open(log, encoding="utf-8", errors="replace") as f:
            tail = "\n" + "".join(f.readlines()[-30:])
    raise AssertionError(f"timed out waiting for {what}{tail}")


def pids_of(exe, env):
    """Processes of `exe` (a real path; one an update replaced counts too) started with this
    test's own data folder (so never another run's)."""
    marker = f"XDG_DATA_HOME={env['XDG_DATA_HOME']}".encode()
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if not os.readlink(f"/proc/{pid}/exe").startswith(exe):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    pids.append(int(pid))
        except OSError:
            continue
    return pids


def sidecar_pids(env):
    """The fax sidecars started with this test's own data folder."""
    return pids_of(os.path.realpath(os.path.join(BIN, "fax-sidecar")), env)


class PageStart(unittest.TestCase):
    def test_reaches_backend_connected_and_keeps_the_theme_across_a_restart(self):
        with tempfile.TemporaryDirectory(prefix="quorvel-page-") as root:
            env = sandbox_env(root)
            app = App(env)
            try:
                app.wait_text("header span", "Backend connected")
                self.assertFalse(app.driver.execute(
                    "return document.body.textContent.includes('Sidecar error')"))
                before = app.driver.execute("return document.documentElement.dataset.theme")
                self.assertIn(before, ("light", "dark"))
                after = "dark" if before == "light" else "light"
                # A script click: the first-run wizard may already cover the header.
                app.driver.execute(f"document.querySelector('[title=\"Switch to {after} mode\"]').click()")
                app.wait(f"return document.documentElement.dataset.theme === '{after}'")
            finally:
                app.exit()

            app = App(env)
            try:
                app.wait_text("header span", "Backend connected")
                self.assertEqual(app.driver.execute("return document.documentElement.dataset.theme"), after)
            finally:
                app.exit()


    def test_a_sidecar_that_dies_turns_the_header_to_its_error_state(self):
        with tempfile.TemporaryDirectory(prefix="quorvel-page-") as root:
            env = sandbox_env(root)
            app = App(env)
            try:
                app.wait_text("header span", "Backend connected")
                pids = sidecar_pids(env)
                self.assertEqual(len(pids), 1, pids)
                os.kill(pids[0], signal.SIGKILL)
                app.wait("""
                  const t = document.querySelector('header').textContent;
                  return t.includes('Sidecar error: ') && !t.includes('Backend connected');
                """)
                self.assertEqual(app.driver.execute(
                    "return document.querySelector('footer').textContent.includes('Backend: Connecting...')"), True)
            finally:
                app.exit()


class SetupWizardToken(unittest.TestCase):
    def test_a_pasted_token_keeps_its_ten_digits(self):
        with tempfile.TemporaryDirectory(prefix="quorvel-page-") as root:
            app = App(sandbox_env(root))
            try:
                d = app.driver
                app.wait("return !!document.querySelector('[role=dialog][aria-label=Setup]')")
                field = "[role=dialog] input[placeholder='XXXXX-XXXXX']"
                for text in ("Token: 12345-67890", "12345 67890", "account token 1234567890 (keep safe)"):
                    # Through the clipboard, the way a user pastes: copied from a text area,
                    # then pasted into the field with Ctrl+V.
                    d.execute("""
                      const ta = document.createElement('textarea');
                      ta.id = 'bb-clip';
                      ta.value = arguments[0];
                      document.body.appendChild(ta);
                      ta.focus();
                      ta.select();
                    """, text)
                    d.chord(CONTROL, "c")
                    d.execute("""
                      document.getElementById('bb-clip').remove();
                      const f = document.querySelector(arguments[0]);
                      f.focus();
                      f.select();
                    """, field)
                    d.chord(CONTROL, "v")
                    value = app.wait("return document.querySelector(arguments[0]).value", field)
                    self.assertEqual(value, "12345-67890", text)
            finally:
                app.exit()


class WindowClose(unittest.TestCase):
    def test_a_close_after_the_sidecar_died_ends_the_program_with_zero(self):
        with tempfile.TemporaryDirectory(prefix="quorvel-page-") as root:
            env = sandbox_env(root)
            app = App(env)
            try:
                app.wait_text("header span", "Backend connected")
                os.kill(sidecar_pids(env)[0], signal.SIGKILL)
                # The page is no longer ready, so its close warning has stopped listening.
                app.wait("return document.querySelector('header').textContent.includes('Sidecar error: ')")
                display = x11.Display()
                windows = display.windows_of(app.pid())
                self.assertTrue(windows)
                for w in windows:
                    display.request_close(w)
                self.assertEqual(app.exit_code(), 0)
            finally:
                app.exit()


class Standins:
    """quorvel-standins, serving until its standard input closes; `command()` sends it one of
    its control commands; `extra` are more of its options."""

    def __init__(self, state_dir, *extra):
        self.proc = subprocess.Popen(
            [os.path.join(BIN, "quorvel-standins"), "--state-dir", state_dir, "--control-stdin",
             *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()  # printed once both stand-ins accept connections
        if not line:
            raise AssertionError("the stand-ins did not start")
        self.info = json.loads(line)

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise AssertionError(f"the stand-ins ended on {line!r}")
        reply = json.loads(answer)
        if not reply.get("ok"):
            raise AssertionError(f"{line!r}: {reply}")
        return reply

    def stop(self):
        self.proc.stdin.close()
        self.proc.stdout.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def device_file(env):
    return os.path.join(env["XDG_DATA_HOME"], "Brightwell Labs, LLC", "Quorvel", "2.0", "config.json")


def receive_into(driver, folder):
    """Claims the account's first line for this workstation and saves its faxes in `folder`,
    as the settings would."""
    driver.execute_async("""
      const [done, folder] = [arguments[arguments.length - 1], arguments[0]];
      const q = window.__QUORVEL__;
      q.invoke('set_config', {source: 'Device', section: 'Fax Options', key: 'save_path', value: folder})
        .then(() => q.invoke('sidecar_rpc', {method: 'reload_config', params: null}))
        .then(() => q.invoke('request_assignments', {numbers: ['5555550100']}))
        .then(done, done);
    """, folder)


def connect_account(app, info):
    """Connects the stand-ins' account (`info` as they print it) through the first-run wizard,
    skips the cover step and closes the quick tour that follows."""
    d = app.driver
    app.wait("return !!document.querySelector('[role=dialog][aria-label=Setup]')")
    d.type_into(d.find("input[placeholder='201@pharmacy.fax.example.com']"), info["fax_user"])
    d.type_into(d.find("input[placeholder='XXXXX-XXXXX']"), info["account_token"])
    app.click_text("[role=dialog] button", "Connect")
    app.wait_text("[role=dialog] h2", "Set Up Your Cover Sheet")
    app.click_text("[role=dialog] button", "Skip for now")
    app.wait("return !document.querySelector('[role=dialog][aria-label=Setup]')")
    app.wait("""
      const close = document.querySelector('.driver-popover-close-btn');
      if (close) close.click();
      return !!close;
    """)
    app.wait("return !document.querySelector('.driver-popover')")


def send_cover_sheet_fax(app, area, prefix, number):
    """Sends a fax with a cover sheet from the send panel once its Caller ID has a number, and
    waits for the panel to say it was sent."""
    d = app.driver
    app.wait("""
      const s = document.querySelector('select[data-tour-id=send-fax-caller-id]');
      return !!s && s.value !== '';
    """)
    for placeholder, digits in (("Area", area), ("Prefix", prefix), ("Number", number)):
        d.type_into(d.find(f"[data-tour-id=send-fax-panel] input[placeholder={placeholder}]"), digits)
    d.execute("""
      [...document.querySelectorAll('[data-tour-id=send-fax-cover-sheet] label')]
        .find((l) => l.textContent.includes('Include cover sheet')).click();
    """)
    app.click_text("[data-tour-id=send-fax-panel] button", "Send Fax")
    app.wait("return document.body.textContent.includes(arguments[0])",
             f"Fax to ({area}) {prefix}-{number} sent successfully!", timeout=60)


def poll_now(app):
    """One poll from the status bar."""
    app.wait("""
      const t = document.querySelector('[data-testid=poll-element]');
      if (t) t.click();
      return !!t;
    """)


class FirstRunAgainstStandins(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="quorvel-firstrun-")
        self.addCleanup(self.root.cleanup)
        self.standins = Standins(os.path.join(self.root.name, "standins"))
        self.addCleanup(self.standins.stop)
        self.env = sandbox_env(self.root.name, {
            "QUORVEL_QVAPI_URL": self.standins.info["qvapi_url"],
            "QUORVEL_FAX_API_URL": self.standins.info["fax_api_url"],
        })

    def test_first_run_connects_and_settings_and_claims_reach_the_device_file(self):
        app = App(self.env)
        self.addCleanup(app.exit)
        d = app.driver
        # A first run opens the wizard by itself once the backend is up.
        app.wait("return !!document.querySelector('[role=dialog][aria-label=Setup]')")
        app.wait_text("[role=dialog] h2", "Welcome to Quorvel")

        d.type_into(d.find("input[placeholder='201@pharmacy.fax.example.com']"),
                    self.standins.info["fax_user"])
        digits = self.standins.info["account_token"]
        token_field = d.find("input[placeholder='XXXXX-XXXXX']")
        d.type_into(token_field, digits)
        self.assertEqual(d.execute("return document.querySelector(\"input[placeholder='XXXXX-XXXXX']\").value"),
                         f"{digits[:5]}-{digits[5:]}")
        app.click_text("[role=dialog] button", "Connect")
        app.wait_text("[role=dialog] [role=status]", "Account connected! Next, set up your cover sheet…")
        with open(global_file(self.env), encoding="utf-8") as f:
            self.assertIn(self.standins.info["fax_user"], f.read())

        app.wait_text("[role=dialog] h2", "Set Up Your Cover Sheet")
        app.click_text("[role=dialog] button", "Skip for now")
        app.wait("return !document.querySelector('[role=dialog][aria-label=Setup]')")

        # Connecting yields the account, not yet a bearer token; the status bar's token element
        # fetches one (retrieve_token) and then shows the hours and minutes it has left.
        d.execute("document.querySelector('[data-testid=token-element]').click()")
        token_text = app.wait("""
          const t = document.querySelector('[data-testid=token-element]').textContent.trim();
          return /^Token: \\d\\d:\\d\\d$/.test(t) ? t : false;
        """)
        hours, minutes = map(int, token_text[len("Token: "):].split(":"))
        self.assertGreater(hours * 60 + minutes, 0, token_text)
        self.assertTrue(d.execute("return !!document.querySelector('[data-testid=token-bar]')"))

        # Settings: a change saved from the General tab lands in the Device file.
        d.execute("document.querySelector('button[aria-label=Settings]').click()")
        app.click_text("[role=dialog] [role=tab]", "General")
        app.click_text("[role=dialog] button", "dark Mode")
        app.click_text("[role=dialog] button", "Save")
        app.wait("return !document.querySelector('[aria-labelledby=settings-title]')")
        with open(device_file(self.env), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual(saved["UserSettings"]["theme"], "dark")
        self.assertFalse(d.execute("return document.body.textContent.includes('Failed to save settings')"))

        # Claiming a number in the Fax Options tab records it in the Device file, and the status
        # bar starts counting down to the next poll.
        d.execute("document.querySelector('button[aria-label=Settings]').click()")
        app.click_text("[role=dialog] [role=tab]", "Fax Options")
        number = app.wait("""
          const row = document.querySelector('[data-testid^=assignment-]');
          return row ? row.dataset.testid.slice('assignment-'.length) : false;
        """)
        d.execute(f"document.querySelector('[data-testid=\"assignment-{number}\"] input').click()")
        app.click_text("[role=dialog] button", "Apply Changes")
        app.wait_text(f"[data-testid=\"assignment-{number}\"] span", "This Device")
        with open(device_file(self.env), encoding="utf-8") as f:
            self.assertIn(number, json.load(f)["Account"]["selected_fax_numbers"])
        app.click_text("[role=dialog] button", "Cancel")
        app.wait("""
          const t = document.querySelector('[data-testid=poll-element]').textContent;
          return /^Poll: \\d+:\\d\\d/.test(t);
        """)

    def connect(self, app):
        connect_account(app, self.standins.info)

    def test_a_cover_sheet_fax_sent_from_the_panel_reaches_the_service_and_the_history(self):
        self.env["FAX_SIDECAR_TEST_HOOKS"] = "1"  # debug.follow_sent: look sent faxes up now
        app = App(self.env)
        self.addCleanup(app.exit)
        d = app.driver
        self.connect(app)
        # The panel takes the account's numbers once the wizard is done, without a restart.
        send_cover_sheet_fax(app, "555", "555", "0142")

        # The service lists it among the outbound faxes.
        app.click_text("button", "Refresh")
        app.wait("return document.body.textContent.includes('(555) 555-0142')")

        # The service fails it later: the outbox follows the fax to that outcome, the history row
        # shows it, and the outbox sends it again from the files it kept.
        fax = d.execute_async("""
          const done = arguments[arguments.length - 1];
          window.__QUORVEL__.invoke('get_fax_history', {page: 1}).then(
            (r) => done((r.faxes || []).find((f) => f.direction === 'outbound') || null),
            (e) => done(String(e)));
        """)
        self.assertIsInstance(fax, dict, fax)
        self.standins.command(f"fax-status {fax['id']} failed")
        follow_sent = """
          const done = arguments[arguments.length - 1];
          window.__QUORVEL__.invoke('sidecar_rpc', {method: 'debug.follow_sent', params: {}})
            .then(() => done(true), (e) => done(String(e)));
        """
        self.assertIs(d.execute_async(follow_sent), True)
        app.wait("return document.body.textContent.includes(arguments[0])",
                 "The fax service reports this fax as Failed")
        app.wait("""
          return [...document.querySelectorAll('span')].some((s) => s.textContent.trim() === 'Failed');
        """)
        d.execute("document.querySelector('button[aria-label=Outbox]').click()")
        app.wait("""
          const section = document.querySelector('section[aria-label="Needs Attention"]');
          return !!section && section.textContent.includes('Failed')
            && section.textContent.includes('cover.pdf');
        """)
        d.execute("""document.querySelector('section[aria-label="Needs Attention"] button[title=Retry]').click()""")
        # Sent again: the stand-in moves it through "sending" to "delivered" as it is looked up.
        app.wait("return !document.querySelector('section[aria-label=\"Needs Attention\"]')")
        self.assertIs(d.execute_async(follow_sent), True)
        self.assertIs(d.execute_async(follow_sent), True)
        delivered = """
          const section = document.querySelector('section[aria-label="Completed"]');
          return !!section && section.textContent.includes('Delivered');
        """
        for _ in range(10):
            app.click_text("[aria-modal=true] button", "Refresh")
            try:
                app.wait(delivered, timeout=3)
                break
            except WebDriverError:
                self.assertIs(d.execute_async(follow_sent), True)
        app.wait(delivered, timeout=3)

    def test_a_fax_placed_on_the_service_is_saved_and_listed_after_one_poll(self):
        app = App(self.env)
        self.addCleanup(app.exit)
        d = app.driver
        self.connect(app)
        save_dir = os.path.join(self.root.name, "received")
        os.makedirs(save_dir)
        # Claim the account's first line and choose the save folder, as the settings would.
        receive_into(d, save_dir)
        # The claim starts a pass at once (it takes in the line's earlier faxes); a poll asked for
        # while it runs would join it, so the new fax is placed once it is over.
        app.wait("""
          window.__receiver = window.__receiver || null;
          window.__QUORVEL__.invoke('sidecar_rpc', {method: 'get_receiver_status', params: null})
            .then((s) => { window.__receiver = s; }, () => {});
          const s = window.__receiver;
          return !!s && s.running === true && s.polling === false && !!s.last_poll_at;
        """)
        self.assertTrue(os.listdir(save_dir), "the claim's own pass saved the line's faxes")
        fax_id = self.standins.command(f"inbound {self.standins.info['fax_user']} 5555550199")["id"]

        # One poll from the status bar takes it in.
        poll_now(app)
        # The history reloads on fax_received, which the sidecar sends once the file is saved.
        app.wait("return document.body.textContent.includes('(555) 555-0199')")
        # The line's earlier faxes come along on this workstation's first pass.
        self.assertIn("5555550199.pdf", os.listdir(save_dir), fax_id)
        with open(os.path.join(save_dir, "5555550199.pdf"), "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")

    def test_a_revoked_account_token_opens_the_reconnect_dialog_and_a_new_token_closes_it(self):
        app = App(self.env)
        self.addCleanup(app.exit)
        d = app.driver
        self.connect(app)
        self.assertFalse(d.execute("return !!document.querySelector('[aria-labelledby=reconnect-title]')"))

        # The admin revokes the token; the next refresh (the token element's retrieve_token) is
        # refused, and the page asks for a new token.
        self.standins.command("revoke")
        d.execute("document.querySelector('[data-testid=token-element]').click()")
        app.wait_text("#reconnect-title", "Reconnect required")
        app.wait("""
          const t = document.querySelector('[aria-labelledby=reconnect-title]').textContent;
          return t.includes('Reconnect needed. ') && t.includes('Your authentication token is no longer valid.');
        """)
        # The account field is filled in once the dialog has loaded the fax user.
        app.wait("""
          return [...document.querySelectorAll('[aria-labelledby=reconnect-title] input')]
            .some((i) => i.value === arguments[0]);
        """, self.standins.info["fax_user"])

        new_token = self.standins.command("new-token")["account_token"]
        self.assertNotEqual(new_token, self.standins.info["account_token"])
        try:
            d.type_into(d.find("[aria-labelledby=reconnect-title] input[placeholder='Paste new token']"), new_token)
            app.click_text("[aria-labelledby=reconnect-title] button", "Reconnect")
        except Exception:
            # The new token is also offered as this device's pending token, so the refresh daemon
            # may reconnect on its own while we type; that closes the dialog just the same.
            pass
        app.wait("return !document.querySelector('[aria-labelledby=reconnect-title]')")
        self.assertFalse(d.execute("return document.body.textContent.includes('Reconnect needed')"))


if __name__ == "__main__":
    BIN = os.path.join(os.path.abspath(sys.argv.pop(1)), "bin")
    unittest.main(verbosity=2)
