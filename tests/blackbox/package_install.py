#!/usr/bin/env python3
"""The installed package end to end (run by scripts/package_test.sh as root, after installing
it): the installed command, started headless against the stand-ins, connects the demo account
through the first-run wizard, keeps the Global file in the installation-wide folder, reaches
"Backend connected" with the installed sidecar, saves a fax placed on the service, sends one with
a cover sheet, shows one version in
its status bar and its sidecar, switches on the start at login (which runs the installed command), and installs a newer signed package from
the stand-in feed through its update card, which relaunches the new version.

Usage: package_install.py <build-dir with the stand-ins> <stand-in state dir> <newer .deb> <its version>"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_blackbox as page  # noqa: E402
from webdriver import Driver  # noqa: E402

PROGRAM = "/usr/lib/quorvel/quorvel"
SIDECAR = "/usr/lib/quorvel/fax-sidecar"
GLOBAL_FILE = "/var/lib/quorvel/config/config.json"
CARD = "section[aria-labelledby=update-card-title]"
STATE_DIR = NEXT_DEB = NEXT_VERSION = None


class InstalledPackage(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="quorvel-installed-")
        self.addCleanup(self.root.cleanup)
        self.standins = page.Standins(STATE_DIR, "--update-package", NEXT_DEB,
                                      "--update-version", NEXT_VERSION)
        self.addCleanup(self.standins.stop)
        self.info = self.standins.info
        self.env = dict(os.environ)
        for key in ("QV_GLOBAL_CONFIG_FILE", "QV_GLOBAL_CONFIG_DIR", "QV_ORIGINAL_ROOT"):
            self.env.pop(key, None)
        for key, folder in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                            ("XDG_CACHE_HOME", "cache"), ("HOME", "home")):
            self.env[key] = os.path.join(self.root.name, folder)
            os.makedirs(self.env[key])
        self.env.update({
            "QUORVEL_QVAPI_URL": self.info["qvapi_url"],
            "QUORVEL_FAX_API_URL": self.info["fax_api_url"],
            "QUORVEL_UPDATE_URL": self.info["update_url"],
            # A release trusts only the key it was built with: this one must make no difference.
            "QUORVEL_UPDATE_PUBKEY": "dW50cnVzdGVkIGNvbW1lbnQ6IG5vdCBhIGtleQo=",
        })
        self.addCleanup(self.end_programs)

    def end_programs(self):
        """Ends the program and waits for every process started with this run's folders (the
        web view's own processes too), so that none still writes in the folder removed next."""
        for pid in page.pids_of(PROGRAM, self.env):
            os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while (left := page.pids_of("/", self.env)) and time.monotonic() < deadline:
            time.sleep(0.1)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def test_connects_and_installs_a_newer_package_that_relaunches(self):
        driver = Driver("/usr/bin/quorvel", ["--automation"], env=self.env)
        app = page.App.__new__(page.App)
        app.driver = driver
        driver.wait_for("return document.readyState === 'complete' && !!window.__QUORVEL__")

        page.connect_account(app, self.info)
        app.wait_text("header span", "Backend connected")
        # One version: the status bar, the sidecar (which "Check Version" asks) and the package.
        installed = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "quorvel"],
                                   capture_output=True, text=True, check=True).stdout
        app.wait("return document.querySelector('footer').textContent.includes(arguments[0])",
                 f"Quorvel v{installed}")
        reported = driver.execute_async("""
          const done = arguments[arguments.length - 1];
          window.__QUORVEL__.invoke('sidecar_rpc', {method: 'get_version', params: null})
            .then(done, (e) => done(String(e)));
        """)
        self.assertEqual(reported, {"version": installed})
        with open(GLOBAL_FILE, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["Account"]["fax_user"], self.info["fax_user"])
        self.assertTrue(page.pids_of(SIDECAR, self.env), "the installed sidecar runs")
        old = page.pids_of(PROGRAM, self.env)

        # Receiving: a fax placed on the service is saved by the installed sidecar.
        save_dir = os.path.join(self.root.name, "received")
        os.makedirs(save_dir)
        page.receive_into(driver, save_dir)
        self.standins.command(f"inbound {self.info['fax_user']} 5555550199")
        app.wait("return document.body.textContent.includes('(555) 555-0199')")
        sidecar_log = os.path.join(self.env["XDG_DATA_HOME"], "com.brightwell.quorvel", "logs",
                                   "fax-sidecar.log")
        # A poll asked for while the claim's first pass still runs joins that pass, which may
        # have listed the mailbox before the fax arrived: ask again until one takes it in.
        polls = []

        def received():
            if len(polls) % 10 == 0:
                page.poll_now(app)
            polls.append(1)
            return "5555550199.pdf" in os.listdir(save_dir)
        page.wait_until(received, "the received fax's file", log=sidecar_log)

        # Sending: a fax with a cover sheet, drawn by the installed sidecar with the fonts the
        # package depends on, reaches the service.
        page.send_cover_sheet_fax(app, "555", "555", "0142")

        # Start at login runs the installed command, never a path of the build.
        driver.execute_async("""
          const done = arguments[arguments.length - 1];
          window.__QUORVEL__.invoke('sidecar_rpc',
            {method: 'set_startup_enabled', params: {enabled: true}}).then(done, done);
        """)
        entry = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart",
                             "com.brightwell.quorvel.desktop")
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        self.assertIn('\nExec="/usr/bin/quorvel"\n', text)
        # Left behind by a purge, the entry is skipped: the command it tries is gone.
        self.assertIn("\nTryExec=/usr/bin/quorvel\n", text)

        app.wait_text(f"{CARD} h2", "Update Available", timeout=60)
        app.click_text(f"{CARD} button", "Update Now")
        app.wait_text(f"{CARD} p", "Update installed. Restarting Quorvel...", timeout=300)
        version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "quorvel"],
                                 capture_output=True, text=True, check=True).stdout
        self.assertEqual(version, NEXT_VERSION)

        # The relaunch starts the installed command, now the new version, whose sidecar says so.
        def relaunched():
            new = [p for p in page.pids_of(PROGRAM, self.env) if p not in old]
            with open(sidecar_log, encoding="utf-8", errors="replace") as f:
                return new and f"fax-sidecar {NEXT_VERSION} starting" in f.read()
        page.wait_until(relaunched, f"the relaunched {NEXT_VERSION}", log=sidecar_log)
        try:
            driver.quit()
        except Exception:  # the driven program has gone
            pass


if __name__ == "__main__":
    page.BIN = os.path.abspath(os.path.join(sys.argv.pop(1), "bin"))
    STATE_DIR, NEXT_DEB, NEXT_VERSION = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
