#!/usr/bin/env python3
"""The README's run session end to end: `scripts/run.sh --headless` on this build (nothing is
installed or built), the demo account connected through the first-run wizard, then a fax
delivered from another process with `scripts/standin-control.sh` as the README says: the session
prints the stand-ins' answer and the sidecar saves the fax. Once the program ends, the session
takes its stand-ins and its control pipe with it.

Needs a display and a D-Bus session for WebKitWebDriver (scripts/blackbox.sh); the run session
starts its own. Usage: run_session_blackbox.py <build-dir>"""
import json
import os
import re
import shlex
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_blackbox as page  # noqa: E402
from webdriver import Driver  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = None
CALLER = "5551234567"


class RunSession(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="quorvel-run-")
        self.addCleanup(self.root.cleanup)
        self.run_dir = os.path.join(self.root.name, "run")
        self.log = os.path.join(self.root.name, "session.log")
        self.env = dict(os.environ)
        for key in ("QV_GLOBAL_CONFIG_FILE", "QV_GLOBAL_CONFIG_DIR", "QV_ORIGINAL_ROOT",
                    "QUORVEL_RUN_HEADLESS_INNER"):
            self.env.pop(key, None)
        self.env.update({"QUORVEL_RUN_BUILD_DIR": BUILD, "QUORVEL_RUN_DIR": self.run_dir})
        # The session as a terminal shows it, kept in a file: WebKitWebDriver discards the
        # output of the browser it starts.
        self.session = os.path.join(self.root.name, "run-session")
        with open(self.session, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexec bash %s --headless \"$@\" >%s 2>&1\n"
                    % (shlex.quote(os.path.join(ROOT, "scripts", "run.sh")), shlex.quote(self.log)))
        os.chmod(self.session, 0o755)
        # What run.sh gives the program: its processes are found by this.
        self.app_env = {"XDG_DATA_HOME": os.path.join(self.run_dir, "data")}
        self.addCleanup(self.end_programs)

    def end_programs(self):
        for pid in page.pids_of("/", self.app_env):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def output(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def test_a_fax_delivered_with_standin_control_is_answered_and_saved(self):
        driver = Driver(self.session, ["--automation"], env=self.env, timeout=120)
        self.addCleanup(driver.quit)
        app = page.App.__new__(page.App)
        app.driver = driver
        driver.wait_for("return document.readyState === 'complete' && !!window.__QUORVEL__",
                        timeout=60)

        printed = page.wait_until(lambda: re.search(
            r"Account backend stand-in: +http://127\.0\.0\.1:(\d+)\n(?:.*\n)*?"
            r" +Fax User \(Domain\): +(\S+)\n +Authentication Token: +(\d{5})-(\d{5})\n",
            self.output()), "the session's account", log=self.log)
        port, fax_user = int(printed.group(1)), printed.group(2)
        token = printed.group(3) + printed.group(4)
        page.connect_account(app, {"fax_user": fax_user, "account_token": token})
        app.wait_text("header span", "Backend connected")
        save_dir = os.path.join(self.root.name, "received")
        os.makedirs(save_dir)
        page.receive_into(driver, save_dir)

        # The README's command, from a second "terminal".
        sent = subprocess.run([os.path.join(ROOT, "scripts", "standin-control.sh"), "inbound",
                               fax_user, CALLER], env=self.env, capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        answer = page.wait_until(lambda: re.search(r"^stand-ins: (\{.*\})$", self.output(), re.M),
                            "the stand-ins' answer in the session", log=self.log)
        reply = json.loads(answer.group(1))
        self.assertTrue(reply["ok"], reply)
        self.assertTrue(reply["id"])

        polls = []

        def saved():
            if len(polls) % 10 == 0:
                page.poll_now(app)
            polls.append(1)
            return f"{CALLER}.pdf" in os.listdir(save_dir)
        page.wait_until(saved, "the delivered fax's file", log=self.log)

        # Ending the program ends the session, its stand-ins and its control pipe.
        app.exit()
        control = os.path.join(self.run_dir, "control")
        page.wait_until(lambda: not os.path.exists(control), "the session's end", log=self.log)

        def refused():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=2).close()
                return False
            except OSError:
                return True
        page.wait_until(refused, "the stand-ins to end with the session", log=self.log)


if __name__ == "__main__":
    BUILD = os.path.realpath(sys.argv.pop(1))
    page.BIN = os.path.join(BUILD, "bin")
    unittest.main(verbosity=2)
