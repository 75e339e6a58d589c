#!/usr/bin/env python3
"""The page's form controls in both themes, as the real web view draws them: each one is read
off the screen (the X server's pixels of the window) and its text, marks and scroll thumb
measured against what lies under them. jsdom draws nothing, so this can only be seen here.

Needs a display and a D-Bus session (scripts/blackbox.sh provides both).
Usage: theme_blackbox.py <build-dir>"""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_blackbox as page  # noqa: E402
from pixels import ink_contrast, spread  # noqa: E402
import x11  # noqa: E402

# Text as WCAG asks of body text; marks, borders and thumbs as it asks of other controls.
TEXT_CONTRAST = 4.5
MARK_CONTRAST = 3.0

# One of every kind of control, with nothing of its own but the page's style sheet, on the
# panels' surface. The page's own controls are measured too where the page shows them.
FIXTURE = """
const box = document.createElement('div');
box.id = 'bb-controls';
box.className = 'bg-surface text-text-primary';
box.style.cssText = 'position:fixed;right:0;top:80px;z-index:10000;padding:16px;width:320px;' +
  'display:flex;flex-direction:column;align-items:flex-start;gap:8px';
box.innerHTML = `
  <select id="bb-select"><option>All lines</option><option>(555) 555-0100</option></select>
  <input id="bb-number" type="number" value="15">
  <input id="bb-date" type="date" value="2026-12-19">
  <input id="bb-file" type="file">
  <input id="bb-text" type="text" value="Riverside Pharmacy">
  <input id="bb-search" type="search" value="Riverside">
  <input id="bb-password" type="password" value="secret">
  <input id="bb-email" type="email" value="desk@example.com">
  <input id="bb-tel" type="tel" value="5551234567">
  <textarea id="bb-textarea" rows="2">Please call on receipt.</textarea>
  <input id="bb-check-on" type="checkbox" checked>
  <input id="bb-check-off" type="checkbox">
  <input id="bb-radio-on" type="radio" name="bb-radio" checked>
  <input id="bb-radio-off" type="radio" name="bb-radio">
  <div id="bb-scroll" style="overflow-y:scroll;height:64px;width:120px"><div style="height:600px"></div></div>`;
document.body.appendChild(box);
"""

INK_OFF = """
for (const css of arguments[0]) {
  const el = document.querySelector(css);
  el.style.setProperty('color', 'transparent', 'important');
  el.style.setProperty('-webkit-text-fill-color', 'transparent', 'important');
}
"""
INK_ON = """
for (const css of arguments[0]) {
  const el = document.querySelector(css);
  el.style.removeProperty('color');
  el.style.removeProperty('-webkit-text-fill-color');
}
"""

CALLER_ID = "select[data-tour-id=send-fax-caller-id]"
TEXT_CONTROLS = [
    ("select", "#bb-select"),
    ("number field", "#bb-number"),
    ("date field", "#bb-date"),
    ("file field", "#bb-file"),
    ("text field", "#bb-text"),
    ("search field", "#bb-search"),
    ("password field", "#bb-password"),
    ("email field", "#bb-email"),
    ("phone field", "#bb-tel"),
    ("text area", "#bb-textarea"),
    ("Caller ID", CALLER_ID),
]
MARKS = [
    ("ticked checkbox", "#bb-check-on"),
    ("empty checkbox", "#bb-check-off"),
    ("chosen radio button", "#bb-radio-on"),
    ("radio button", "#bb-radio-off"),
    ("cover sheet checkbox", "[data-tour-id=send-fax-cover-sheet] input[type=checkbox]"),
]


def bands(rows, n, border=3):
    """The picture cut into `n` horizontal bands of equal height, without its outer border."""
    inner = [row[border:len(row) - border] for row in rows[border:len(rows) - border]]
    step = len(inner) // n
    return [inner[i * step:(i + 1) * step] for i in range(n)]


class Screen:
    """The application window's pixels, read from the X server."""

    def __init__(self, pid):
        self.display = x11.Display()
        shown = [w for w in self.display.windows_of(pid) if self.display.viewable(w)]
        if not shown:
            raise AssertionError("the application shows no window")
        a = max((self.display.attributes(w) for w in shown), key=lambda a: a.width * a.height)
        self.origin = (a.x, a.y)

    def grab(self, rects):
        ox, oy = self.origin
        return [self.display.pixels(ox + round(x), oy + round(y), max(1, round(w)), max(1, round(h)))
                for x, y, w, h in rects]

    def popup_after_click(self, rect, timeout=5):
        """Clicks the middle of `rect` (page coordinates) with the real mouse and returns the
        pixels of the native pop-up that opens (a select's list)."""
        before = set(self.display.top_level())
        ox, oy = self.origin
        x, y, w, h = rect
        self.display.click(ox + round(x + w / 2), oy + round(y + h / 2))
        deadline = time.monotonic() + timeout
        while True:
            for win in self.display.top_level():
                a = self.display.attributes(win)
                if win not in before and a is not None and a.override_redirect and self.display.viewable(win):
                    return self.settled_screen((a.x, a.y, a.width, a.height))
            if time.monotonic() > deadline:
                raise AssertionError("no list opened")
            time.sleep(0.05)  # the pop-up's window appears on its own; nothing signals it here

    def close_popup(self):
        self.display.press_escape()

    def settled_screen(self, rect, timeout=5):
        """A rectangle of the screen (not of the page) once it has stopped changing."""
        return self._still(lambda: self.display.pixels(*rect), timeout)

    def settled(self, rects, timeout=5):
        """The rectangles once the web view has stopped redrawing them."""
        return self._still(lambda: self.grab(rects), timeout)

    @staticmethod
    def _still(grab, timeout):
        deadline = time.monotonic() + timeout
        last = grab()
        while True:
            time.sleep(0.05)  # the web view paints on its own clock; nothing signals a frame
            now = grab()
            if now == last or time.monotonic() > deadline:
                return now
            last = now


class ControlsInBothThemes(unittest.TestCase):
    def rects(self, d, selectors):
        return d.execute("""
          return arguments[0].map((css) => {
            const el = document.querySelector(css);
            if (!el) return null;
            const r = el.getBoundingClientRect();
            return [r.left, r.top, r.width, r.height];
          });
        """, selectors)

    def test_every_kind_of_form_control_is_readable_in_both_themes(self):
        with tempfile.TemporaryDirectory(prefix="quorvel-theme-") as root:
            app = page.App(page.sandbox_env(root))
            try:
                d = app.driver
                # No first-run wizard or tour over the panels: they would dim what is measured.
                d.execute("localStorage.setItem('quorvel-tour-seen', 'true'); location.reload()")
                app.wait("return document.readyState === 'complete' && !!document.querySelector('header')")
                app.wait_text("header span", "Backend connected")
                d.execute(FIXTURE)
                screen = Screen(app.pid())
                text_css = [css for _, css in TEXT_CONTROLS]
                mark_css = [css for _, css in MARKS]
                failures, seen = [], []

                def check(theme, name, ratio, floor):
                    seen.append(f"{theme} {name} {ratio:.2f}")
                    if ratio < floor:
                        failures.append(f"{theme}: {name} {ratio:.2f}:1")

                for theme in ("light", "dark"):
                    d.execute("""
                      const want = arguments[0];
                      if (document.documentElement.dataset.theme !== want)
                        document.querySelector(`[title="Switch to ${want} mode"]`).click();
                    """, theme)
                    app.wait("return document.documentElement.dataset.theme === arguments[0]", theme)
                    text_rects = self.rects(d, text_css)
                    mark_rects = self.rects(d, mark_css)
                    for css, rect in zip(text_css + mark_css, text_rects + mark_rects):
                        self.assertIsNotNone(rect, css)
                    x, y, w, h = self.rects(d, ["#bb-scroll"])[0]
                    # The scroll bar: the box's right-hand 8 pixels, thumb against track.
                    scroll_rect = (x + w - 8, y, 8, h)
                    drawn = screen.settled(text_rects + mark_rects + [scroll_rect])
                    # The same controls with their text colour made transparent: what differs is
                    # what they draw in it (text, arrows, spin buttons).
                    d.execute(INK_OFF, text_css)
                    try:
                        no_ink = screen.settled(text_rects)
                    finally:
                        d.execute(INK_ON, text_css)
                    for i, (name, _) in enumerate(TEXT_CONTROLS):
                        check(theme, name, ink_contrast(drawn[i], no_ink[i]), TEXT_CONTRAST)
                    for i, (name, _) in enumerate(MARKS):
                        check(theme, name, spread(drawn[len(TEXT_CONTROLS) + i]), MARK_CONTRAST)
                    check(theme, "scroll bar", spread(drawn[-1]), MARK_CONTRAST)
                    # A select's list is a native pop-up outside the page. With two options one
                    # row shows the highlight and the other the list's own ground and text: each
                    # row is measured on its own, so a readable highlight cannot hide the other.
                    rect = self.rects(d, ["#bb-select"])[0]
                    for row, band in enumerate(bands(screen.popup_after_click(rect), 2)):
                        check(theme, f"select list row {row + 1}", spread(band), TEXT_CONTRAST)
                    screen.close_popup()
                print("\n".join(seen), file=sys.stderr)
                self.assertEqual(failures, [])
            finally:
                app.exit()


if __name__ == "__main__":
    page.BIN = os.path.join(os.path.abspath(sys.argv.pop(1)), "bin")
    unittest.main(verbosity=2)
