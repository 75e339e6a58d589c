#!/usr/bin/env python3
"""The self-update path end to end: the real quorvel binary, its update card and the stand-in
update feed of quorvel-standins (a signed release "99.0.0" of 4 MiB). Installing a real package
and relaunching it is the package test's part (scripts/package_test.sh).

Needs a display and a D-Bus session (scripts/blackbox.sh provides both).
Usage: update_blackbox.py <build-dir>"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_blackbox as page  # noqa: E402

PACKAGE_SIZE = 4 << 20
CARD = "section[aria-labelledby=update-card-title]"
# A valid minisign public key that signed none of the stand-in's packages.
ANOTHER_KEY = ("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDlDMzVBQUZEODI5QUExMDAKUldRQW9a"
               "cUMvYW8xbkptRTVhY1JMVmUyTXVlNjkzWmljc1pkdkxoRjFtcTVVZWVGWFRHYmNaaFQK")


class SelfUpdateAgainstStandins(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="quorvel-update-")
        self.addCleanup(self.root.cleanup)
        self.standins = page.Standins(os.path.join(self.root.name, "standins"))
        self.addCleanup(self.standins.stop)

    def start(self, key=None):
        info = self.standins.info
        env = {"QUORVEL_QVAPI_URL": info["qvapi_url"], "QUORVEL_FAX_API_URL": info["fax_api_url"],
               "QUORVEL_UPDATE_URL": info["update_url"],
               "QUORVEL_UPDATE_PUBKEY": key or info["update_pubkey"]}
        app = page.App(page.sandbox_env(self.root.name, env))
        self.addCleanup(app.exit)
        # The card's first check runs 5 s after the page starts.
        app.wait_text(f"{CARD} h2", "Update Available")
        self.assertIn("Version 99.0.0 is available.", self.card_text(app))
        app.click_text(f"{CARD} button", "Update Now")
        return app

    def card_text(self, app):
        return app.driver.execute(f"return document.querySelector('{CARD}').textContent")

    def kept_package(self):
        return os.path.join(self.root.name, "data", "com.brightwell.quorvel", "updates",
                            "quorvel_99.0.0_amd64.deb")

    def test_a_copy_not_installed_from_its_package_keeps_the_verified_package_and_says_where(self):
        app = self.start()
        app.wait_text(f"{CARD} h2", "Update Error", timeout=60)
        self.assertIn(self.kept_package(), self.card_text(app))
        self.assertEqual(os.path.getsize(self.kept_package()), PACKAGE_SIZE)

        # The path wraps inside the card instead of running out of it.
        d = app.driver
        self.assertTrue(d.execute(f"""
          const card = document.querySelector('{CARD}').getBoundingClientRect();
          return [...document.querySelectorAll('{CARD} *')].every((e) => {{
            const r = e.getBoundingClientRect();
            return e.scrollWidth <= e.clientWidth + 1 && r.right <= card.right + 0.5;
          }});
        """))
        # An open dialog lies over the card.
        d.execute("document.querySelector('button[aria-label=Settings]').click()")
        app.wait("return !!document.querySelector('[aria-labelledby=settings-title]')")
        self.assertFalse(d.execute(f"""
          const r = document.querySelector('{CARD}').getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return !!top.closest('{CARD}');
        """))
        d.execute("document.querySelector('button[aria-label=\"Close settings\"]').click()")
        # And the error card closes.
        app.click_text(f"{CARD} button[aria-label=Dismiss]", "")
        app.wait(f"return !document.querySelector('{CARD}')")

    def test_a_package_signed_by_another_key_is_refused_and_not_kept(self):
        app = self.start(key=ANOTHER_KEY)
        app.wait_text(f"{CARD} h2", "Update Error", timeout=60)
        self.assertIn("the update was refused: the package is signed by key", self.card_text(app))
        self.assertFalse(os.path.exists(os.path.dirname(self.kept_package())))


if __name__ == "__main__":
    page.BIN = os.path.join(os.path.abspath(sys.argv.pop(1)), "bin")
    unittest.main(verbosity=2)
