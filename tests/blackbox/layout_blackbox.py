#!/usr/bin/env python3
"""Every label, button and placeholder fits its control in the real window: at the window's
default size (1100 x 750) and at its smallest (800 x 600), in both themes, on the main window and
in each dialog, with the demo's data filling them. A control's text may neither run out of its
box nor break inside a one-line label; only the user's own data (a long file name) may be cut,
with an ellipsis and the whole text in its tooltip. jsdom lays nothing out, so this can only be
seen here.

Needs a display and a D-Bus session (scripts/blackbox.sh provides both).
Usage: layout_blackbox.py <build-dir>"""
import base64
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_blackbox as page  # noqa: E402

SIZES = [(1100, 750), (800, 600)]

# What overflows or breaks inside `arguments[0]` (a selector; the whole page when null).
FIND_CLIPPED = r"""
const modals = [...document.querySelectorAll('[aria-modal=true]')];
const scope = arguments[0] === 'top-modal' ? modals[modals.length - 1]
  : arguments[0] ? document.querySelector(arguments[0]) : document.body;
if (!scope) return ['nothing matches ' + arguments[0]];
const problems = [];
const ctx = document.createElement('canvas').getContext('2d');
const shown = (el) => {
  const r = el.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return false;
  for (let e = el; e; e = e.parentElement) {
    const cs = getComputedStyle(e);
    if (cs.visibility === 'hidden' || cs.display === 'none' || Number(cs.opacity) === 0) return false;
  }
  return true;
};
const label = (el) => {
  const text = (el.innerText || el.placeholder || el.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ');
  return `${el.tagName.toLowerCase()} "${text.slice(0, 60)}"`;
};
const width = (text, cs) => {
  ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  return ctx.measureText(text).width;
};
const px = (v) => parseFloat(v) || 0;
const scrolls = (cs) => cs.overflowX === 'auto' || cs.overflowX === 'scroll';
// The user's data may be cut, when its whole text is in the tooltip.
const honestCut = (el, cs) => cs.textOverflow === 'ellipsis' && (el.title || '').trim() !== '';

// Text that runs out of its box.
const boxes = 'button, label, [role=tab], a, select, h1, h2, h3, h4, th, li, span, p, div, pre, option';
for (const el of scope.querySelectorAll(boxes)) {
  if (!shown(el) || el.clientWidth === 0) continue;
  const cs = getComputedStyle(el);
  if (scrolls(cs) || !el.textContent.trim()) continue;
  // Only boxes whose own text is cut: a wider child is that child's finding.
  const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
  if (!own && el.tagName !== 'SELECT') continue;
  if (el.scrollWidth > el.clientWidth + 1 && !honestCut(el, cs)) {
    problems.push(`${label(el)} runs out of its box (${el.scrollWidth} > ${el.clientWidth})`);
  }
}

// Text that can only be read by scrolling sideways: a box that scrolls and is wider inside.
for (const el of scope.querySelectorAll('*')) {
  if (!shown(el) || !scrolls(getComputedStyle(el)) || !el.textContent.trim()) continue;
  if (el.scrollWidth > el.clientWidth + 1) {
    problems.push(`${label(el)} hides text past its edge (${el.scrollWidth} > ${el.clientWidth})`);
  }
}

// Controls that stick out of the box that clips or scrolls them (a row of buttons wider than
// its dialog): what lies past the edge is cut, or only seen by scrolling sideways.
for (const el of scope.querySelectorAll('button, input, select, label, [role=tab], textarea')) {
  if (!shown(el)) continue;
  const r = el.getBoundingClientRect();
  for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const cs = getComputedStyle(a);
    if (cs.overflowX === 'visible') continue;
    const box = a.getBoundingClientRect();
    const left = box.left + a.clientLeft;
    const right = left + a.clientWidth;
    if (r.right > right + 1 || r.left < left - 1) {
      problems.push(`${label(el)} sticks out of its ${a.tagName.toLowerCase()} (${Math.round(r.left)}..${Math.round(r.right)} outside ${Math.round(left)}..${Math.round(right)})`);
    }
    break;
  }
}

// Placeholders and chosen options wider than the control's content box.
for (const el of scope.querySelectorAll('input, select')) {
  if (!shown(el)) continue;
  const cs = getComputedStyle(el);
  const room = el.clientWidth - px(cs.paddingLeft) - px(cs.paddingRight);
  if (el.tagName === 'SELECT') {
    const text = el.selectedOptions[0]?.textContent ?? '';
    // The native arrow takes about 20 pixels of a select without padding of its own for it.
    const arrow = cs.appearance === 'none' ? 0 : 20;
    if (text && width(text, cs) > room - arrow + 1) {
      problems.push(`select "${text}" is cut (${Math.round(width(text, cs))} > ${room - arrow})`);
    }
  } else if (el.placeholder && !['checkbox', 'radio', 'file', 'range', 'color'].includes(el.type)) {
    if (width(el.placeholder, cs) > room + 1) {
      problems.push(`placeholder "${el.placeholder}" is cut (${Math.round(width(el.placeholder, cs))} > ${room})`);
    }
  }
}

// One-line labels that break inside: one text node laid out on more than one line.
const oneLine = 'button, label, [role=tab], a, th, h1, h2, h3, h4, .truncate, .whitespace-nowrap';
const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const text = n.textContent.trim();
  if (!text || !n.parentElement || !shown(n.parentElement)) continue;
  const host = n.parentElement.closest(oneLine);
  if (!host || !scope.contains(host)) continue;
  // A block of its own inside the label (a description under a title) may wrap.
  if (n.parentElement !== host && ['block', 'flex', 'grid'].includes(getComputedStyle(n.parentElement).display)
      && n.parentElement.tagName !== 'SPAN') continue;
  const range = document.createRange();
  range.selectNodeContents(n);
  const lineHeight = px(getComputedStyle(n.parentElement).lineHeight) || px(getComputedStyle(n.parentElement).fontSize) * 1.2;
  const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => r.top);
  if (tops.length > 1 && Math.max(...tops) - Math.min(...tops) > lineHeight / 2) {
    problems.push(`${label(host)} breaks inside "${text.slice(0, 40)}"`);
  }
}
return [...new Set(problems)];
"""

# A three-page PDF, small enough to write by hand.
def three_page_pdf():
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"]
    for _ in range(3):
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{body}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for off in offsets:
        out += f"{off:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return out


# Stages a file in the send panel's picker, as a user choosing it there would.
STAGE_FILE = """
const [name, data] = arguments;
const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
const input = document.querySelector('[data-testid=add-files-input]');
if (!input) return false;
const files = new DataTransfer();
files.items.add(new File([bytes], name, {type: 'application/pdf'}));
input.files = files.files;
input.dispatchEvent(new Event('change', {bubbles: true}));
return true;
"""

# Puts the page's outermost guard into its error state, as an uncaught rendering error would.
SHOW_ERROR_SCREEN = """
const root = document.getElementById('root');
const key = Object.keys(root).find((k) => k.startsWith('__reactContainer'));
const stack = [root[key]];
while (stack.length) {
  const fiber = stack.pop();
  if (!fiber) continue;
  const inst = fiber.stateNode;
  if (inst && typeof inst.handleReset === 'function' && typeof inst.setState === 'function') {
    inst.setState({error: new Error(arguments[0])});
    return true;
  }
  stack.push(fiber.sibling, fiber.child);
}
return false;
"""


class LayoutAtBothSizes(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="quorvel-layout-")
        self.addCleanup(self.root.cleanup)
        self.app = page.App(page.sandbox_env(self.root.name))
        self.addCleanup(self.app.exit)
        self.d = self.app.driver
        self.findings = []
        self.checked = []

    def js(self, script, *args):
        return self.d.execute(script, *args)

    def click(self, css):
        self.app.wait("const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e;", css)

    def check(self, where, scope=None):
        self.checked.append(f"{self.context} {where}")
        for problem in self.js(FIND_CLIPPED, scope):
            self.findings.append(f"{self.context} {where}: {problem}")

    def resize(self, width, height):
        self.d.cmd("POST", "/window/rect", {"width": width, "height": height})
        self.app.wait("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1]",
                      width, height, timeout=10)

    def enter_demo(self):
        self.app.wait("return !!document.querySelector('[role=dialog][aria-label=Setup]')")
        self.app.click_text("[role=dialog] button", "Try Demo")
        # The demo's tour plays over the window; closing it leaves the demo's data behind.
        self.app.wait("""
          const close = document.querySelector('.driver-popover-close-btn');
          if (close) close.click();
          return !!close;
        """)
        self.app.wait("return !document.querySelector('.driver-popover')")
        self.app.wait("return document.body.textContent.includes('Backend: Connected')")
        # Seen, so that the first-run wizard does not come back over the dialogs measured here.
        self.js("localStorage.setItem('quorvel-tour-seen', 'true')")

    def set_theme(self, theme):
        self.js("""
          const want = arguments[0];
          if (document.documentElement.dataset.theme !== want)
            document.querySelector(`[title="Switch to ${want} mode"]`).click();
        """, theme)
        self.app.wait("return document.documentElement.dataset.theme === arguments[0]", theme)

    def close_modal(self):
        """Closes the topmost dialog with its own close button, as a user would."""
        before = self.js("return document.querySelectorAll('[aria-modal=true]').length")
        self.js("""
          const boxes = [...document.querySelectorAll('[aria-modal=true]')];
          const box = boxes[boxes.length - 1];
          const buttons = [...box.querySelectorAll('button')];
          const close = buttons.find((b) => /^Close/.test(b.getAttribute('aria-label') || ''))
            || buttons.find((b) => ['Cancel', 'Close'].includes(b.textContent.trim()));
          if (close) close.click();
          else document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
        """)
        try:
            self.app.wait("return document.querySelectorAll('[aria-modal=true]').length < arguments[0]", before,
                          timeout=10)
        except Exception:
            raise AssertionError("a dialog did not close: " + str(self.js(
                "return [...document.querySelectorAll('[aria-modal=true]')].map((m) => m.textContent.slice(0, 80))")))

    def close_all(self):
        while self.js("return document.querySelectorAll('[aria-modal=true]').length"):
            self.close_modal()

    def settings(self):
        self.click("button[aria-label=Settings]")
        self.app.wait("""
          const d = document.querySelector('[aria-labelledby=settings-title]');
          return !!d && !!d.querySelector('[role=tabpanel], input, select') && !d.textContent.includes('Loading settings...');
        """)
        tabs = self.js("return [...document.querySelectorAll('[aria-labelledby=settings-title] [role=tab]')]"
                       ".map((t) => t.textContent.trim())")
        self.assertTrue(tabs)
        for tab in tabs:
            self.app.click_text("[aria-labelledby=settings-title] [role=tab]", tab)
            if tab == "Integrations":
                self.integrations()
                continue
            self.check(f"settings, {tab} tab", "[aria-labelledby=settings-title]")
            if tab == "Advanced":
                self.app.click_text("[aria-labelledby=settings-title] button", "View Logs")
                self.app.wait("return document.body.textContent.includes('fax-sidecar.log')")
                self.check("log viewer", "top-modal")
                self.close_all()
                return
        self.close_all()

    def switch_on(self, name):
        self.click(f"[role=switch][aria-label='{name}'][aria-checked=false]")
        self.app.wait("""
          const accept = [...document.querySelectorAll('[aria-modal=true] button')]
            .find((b) => b.textContent.trim() === 'I Understand');
          if (accept) accept.click();
          return !!document.querySelector(`[role=switch][aria-label='${arguments[0]}'][aria-checked=true]`);
        """, name)

    def integrations(self):
        """Each pharmacy system's block and the listener's, as a pharmacy that uses them sees them."""
        dialog = "[aria-labelledby=settings-title]"
        if self.js("return !!document.querySelector(\"[role=switch][aria-label='Enable pharmacy integration'][aria-checked=false]\")"):
            self.switch_on("Enable pharmacy integration")
        if self.js("return !!document.querySelector(\"[role=switch][aria-label='Liberty Rx local listener'][aria-checked=false]\")"):
            self.switch_on("Liberty Rx local listener")
        self.app.wait("return !!document.getElementById('integration-software')", timeout=10)
        for software in ("Computer-Rx", "LibertyRx"):
            self.js("""
              const select = document.getElementById('integration-software');
              Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[0]);
              select.dispatchEvent(new Event('change', {bubbles: true}));
            """, software)
            self.app.wait("return document.getElementById('integration-software').value === arguments[0]", software)
            self.check(f"settings, Integrations tab with {software}", dialog)

    def address_book_and_group_send(self):
        self.click("[data-tour-id=send-fax-address-book]")
        self.app.wait("return !!document.querySelector('[data-tour-id=address-book-dialog]')")
        self.app.wait("return !!document.querySelector('[data-testid=address-book-list] button, "
                      "[data-testid=address-book-list] [role=button]')")
        self.check("address book")
        self.app.click_text("[role=tab]", "Companies")
        self.check("address book, companies")
        self.app.click_text("[role=tab]", "Groups")
        self.app.wait("""
          const item = document.querySelector('[data-testid=address-book-list] [role=button], [data-testid=address-book-list] button');
          if (item) item.click();
          return !!item;
        """)
        self.app.wait("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Send to Group')")
        self.check("address book, group")
        sent = self.js("""
          const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Send to Group');
          if (!b || b.disabled) return false;
          b.click();
          return true;
        """)
        if sent:
            self.app.wait("return !document.querySelector('[data-tour-id=address-book-dialog]')")
            self.app.wait("return document.querySelector('[data-tour-id=send-fax-panel]').textContent.includes('Send to ')")
            self.check("send panel, group batch", "[data-tour-id=send-fax-panel]")
            self.js("""
              const x = [...document.querySelectorAll('[data-tour-id=send-fax-panel] button')]
                .find((b) => /clear|cancel|exit|remove group/i.test(b.getAttribute('aria-label') || b.textContent));
              if (x) x.click();
            """)
        else:
            self.close_modal()

    def send_panel_with_pages(self):
        panel = "[data-tour-id=send-fax-panel]"
        for placeholder, digits in (("Area", "555"), ("Prefix", "555"), ("Number", "0142")):
            self.d.type_into(self.d.find(f"{panel} input[placeholder={placeholder}]"), digits)
        self.click("[data-tour-id=send-fax-attachments]")
        self.app.wait("return !!document.querySelector('[data-testid=add-files-input]')")
        self.check("add files", "[aria-labelledby=add-files-title]")
        self.assertTrue(self.js(STAGE_FILE, "refill_request_for_a_patient.pdf",
                                base64.b64encode(three_page_pdf()).decode()))
        self.app.click_text("[aria-labelledby=add-files-title] button", "Add 1 file")
        self.app.wait("return !document.querySelector('[aria-labelledby=add-files-title]')")
        self.app.wait("return !!document.querySelector('[data-testid=preview-position]')", timeout=20)
        self.app.wait("return document.querySelector('[data-testid=preview-position]').textContent.includes('Page 1')",
                      timeout=20)
        self.check("send panel with a three-page attachment", panel)

    def cover_editor(self):
        # The cover's own fields and its Configure button show once the fax carries a cover.
        self.js("""
          const box = document.querySelector('[data-tour-id=send-fax-cover-sheet] input[type=checkbox]');
          if (!box.checked) box.click();
        """)
        self.check("send panel with a cover sheet", "[data-tour-id=send-fax-panel]")
        self.app.click_text("[data-tour-id=send-fax-panel] button", "Configure")
        self.app.wait("return !!document.querySelector('[aria-modal=true]')")
        tabs = self.js("return [...document.querySelectorAll('[aria-modal=true] [role=tab]')].map((t) => t.textContent.trim())")
        for tab in tabs or [""]:
            if tab:
                self.app.click_text("[aria-modal=true] [role=tab]", tab)
            self.check(f"cover sheet settings {tab}".strip(), "[aria-modal=true]")
        self.close_modal()

    def outbox(self):
        self.click("button[aria-label=Outbox]")
        self.app.wait("return !!document.querySelector('section[aria-label]')")
        self.check("outbox", "[aria-modal=true]")
        self.close_modal()

    def error_screen(self):
        self.assertTrue(self.js(SHOW_ERROR_SCREEN, "Cannot read properties of undefined (reading "
                                "'recipient_fax_number_for_the_current_batch_entry') at SendFaxPanel"))
        self.app.wait("return document.body.textContent.includes('Something went wrong')")
        self.check("error screen")
        self.app.click_text("button", "Try Again")
        self.app.wait("return !!document.querySelector('[data-tour-id=send-fax-panel]')")

    def test_no_label_or_placeholder_is_cut_or_broken_at_either_size_in_either_theme(self):
        self.enter_demo()
        try:
            self.walk()
        finally:
            print(f"{len(self.checked)} views checked", file=sys.stderr)
            print("\n".join(self.findings), file=sys.stderr)
        # Each size and theme: the main window, the dialogs and their tabs.
        self.assertGreaterEqual(len(self.checked), 4 * 14, self.checked)
        self.assertEqual(self.findings, [])

    def walk(self):
        for width, height in SIZES:
            self.resize(width, height)
            for theme in ("light", "dark"):
                self.context = f"{width}x{height} {theme}:"
                self.set_theme(theme)
                self.check("main window")
                self.settings()
                self.address_book_and_group_send()
                self.outbox()
                self.cover_editor()
                self.error_screen()
                self.send_panel_with_pages()
                self.js("""
                  const r = [...document.querySelectorAll('[data-tour-id=send-fax-panel] button')]
                    .find((b) => b.textContent.trim() === 'Reset');
                  if (r) r.click();
                """)


if __name__ == "__main__":
    page.BIN = os.path.join(os.path.abspath(sys.argv.pop(1)), "bin")
    unittest.main(verbosity=2)
