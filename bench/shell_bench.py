#!/usr/bin/env python3
"""Measures the desktop shell against its floors, each figure beside its floor in the same run (not
a test; run it with a display and a D-Bus session, e.g. under scripts/blackbox.sh's environment or
`dbus-run-session -- xvfb-run -a python3 bench/shell_bench.py build/dev`):

  bench/shell_bench.py <build-dir>

- start to first paint and idle RSS: quorvel vs Debian's MiniBrowser loading the same built page
  (ui/dist, served from a loopback HTTP server);
- bridge round trip of a small command (get_close_to_tray) vs a raw pipe round trip;
- a 10 MB command result (get_config of a stored 10 MB text) in the page vs a bare WebKitGTK
  window replying the same envelope (bench/webview_floor.cpp);
- get_contacts of 10,000 contacts from the page (sidecar_rpc) vs the sqlite3 tool running the
  same two queries on the same address book;
- the fax history of 800 rows against the loopback stand-ins: the command from the page, and the
  list painted (first page asked for to rows on screen), with the thumbnails it asked for.

Every run of the application gets folders of its own; nothing is written to the user's.
"""
import functools
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))
import page_blackbox  # noqa: E402
from page_blackbox import App, Standins, sandbox_env  # noqa: E402
from webdriver import Driver  # noqa: E402

MINIBROWSER_CANDIDATES = [
    "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    "/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
]
PAINTED = """
const done = arguments[0];
const check = () => document.readyState === 'complete'
  ? requestAnimationFrame(() => requestAnimationFrame(() => done(true)))
  : setTimeout(check, 5);
check();
"""


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def children(pid):
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(p))
        except OSError:
            pass
    return out


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def tree_rss(root):
    total, todo = 0, [root]
    while todo:
        p = todo.pop()
        try:
            total += rss_kib(p)
        except OSError:
            continue
        todo += children(p)
    return total


def app_pid(driver):
    kids = children(driver.proc.pid)
    return kids[0] if kids else None


def pipe_round_trip(n=2000, size=64):
    p = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    msg = b"x" * (size - 1) + b"\n"
    t0 = time.perf_counter()
    for _ in range(n):
        p.stdin.write(msg)
        p.stdout.readline()
    us = (time.perf_counter() - t0) / n * 1e6
    p.stdin.close()
    p.wait()
    return us


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed_invoke(app, name, args, rounds):
    """Median milliseconds of `rounds` calls made from the page, each awaited."""
    return app.driver.execute_async("""
      const [name, args, rounds, done] = arguments; const q = window.__QUORVEL__;
      (async () => {
        const times = [];
        for (let i = 0; i < rounds; i++) {
          const t0 = performance.now();
          const v = await q.invoke(name, args);
          if (v === undefined) throw new Error('no answer');
          times.push(performance.now() - t0);
        }
        times.sort((a, b) => a - b);
        done(times[rounds >> 1]);
      })().catch((e) => done(String(e)));
    """, name, args, rounds, timeout=300)


def start_and_idle(quorvel, minibrowser, page_url, root):
    paints, rss, mini_paints, mini_rss = [], [], [], []
    small = None
    for i in range(3):
        env = sandbox_env(os.path.join(root, f"start-{i}"))
        page_blackbox.wait_name_released("com.brightwell.quorvel")
        t0 = time.monotonic()
        d = Driver(quorvel, ["--automation"], env=env)
        d.execute_async(PAINTED)
        paints.append((time.monotonic() - t0) * 1000)
        time.sleep(2)  # idle
        rss.append(tree_rss(app_pid(d)))
        if small is None:
            small = d.execute_async("""
              const done = arguments[0]; const q = window.__QUORVEL__; const n = 500;
              (async () => { await q.invoke('get_close_to_tray', {});
                const t0 = performance.now();
                for (let i = 0; i < n; i++) await q.invoke('get_close_to_tray', {});
                done((performance.now() - t0) / n * 1000); })();
            """)
        try:
            d.execute("window.__QUORVEL__.invoke('plugin:process|exit', {code: 0})")
        except Exception:  # noqa: BLE001  the process may end before the driver hears back
            pass
        d.quit()
        if minibrowser:
            t0 = time.monotonic()
            d = Driver(minibrowser, ["--automation"])
            d.cmd("POST", "/url", {"url": page_url})
            d.execute_async(PAINTED)
            mini_paints.append((time.monotonic() - t0) * 1000)
            time.sleep(2)
            mini_rss.append(tree_rss(app_pid(d)))
            d.quit()
    return paints, rss, mini_paints, mini_rss, small


def big_result(bin_dir, root):
    """get_config of a stored 10 MB text vs the bare web view replying the same bytes."""
    app = App(sandbox_env(os.path.join(root, "big")))
    try:
        app.driver.execute_async("""
          const done = arguments[0];
          window.__QUORVEL__.invoke('set_config',
            {source: 'device', section: 'Bench', key: 'blob', value: 'A'.repeat(10 * 1024 * 1024)})
            .then(() => done(true), (e) => done(String(e)));
        """, timeout=120)
        ours = timed_invoke(app, "get_config",
                            {"source": "device", "section": "Bench", "key": "blob"}, 7)
    finally:
        app.exit()
    floor = subprocess.run([os.path.join(bin_dir, "webview_floor"), "10", "7"],
                           capture_output=True, text=True, timeout=300)
    return ours, float(floor.stdout.strip() or "nan")


def contacts(root):
    """get_contacts of 10,000 contacts from the page vs the sqlite3 tool on the same file."""
    folder = os.path.join(root, "contacts")
    env = sandbox_env(folder)
    book = os.path.join(folder, "contacts.json")
    with open(book, "w", encoding="utf-8") as f:
        json.dump({"contacts": [{
            "name": f"Contact {i:05}", "fax": f"(405) {100 + i // 10000:03}-{i % 10000:04}",
            "company": f"Clinic {i % 300}", "notes": "front desk",
            "groups": ["Referring", "Priority"] if i % 3 == 0 else [],
            "email": f"c{i}@example.test"} for i in range(10000)]}, f)
    app = App(env)
    try:
        app.wait("return document.body.textContent.includes('Backend connected')", timeout=60)
        app.driver.execute_async("""
          const [path, done] = arguments;
          window.__QUORVEL__.invoke('sidecar_rpc', {method: 'import_contacts', params: {path}})
            .then(() => done(true), (e) => done(String(e)));
        """, book, timeout=120)
        ours = timed_invoke(app, "sidecar_rpc", {"method": "get_contacts", "params": {}}, 7)
    finally:
        app.exit()
    db = None
    for dirpath, _, files in os.walk(env["XDG_DATA_HOME"]):
        if "address_book.sqlite3" in files:
            db = os.path.join(dirpath, "address_book.sqlite3")
    sql = ("SELECT contact_id, name FROM contact_groups ORDER BY contact_id, position;"
           "SELECT id, name, fax, company, notes, custom_cover_sheet, custom_cover_sheet_attn, "
           "custom_cover_sheet_note, extra FROM contacts ORDER BY name COLLATE NOCASE, id;")
    floors = []
    for _ in range(7):
        t0 = time.perf_counter()
        subprocess.run(["sqlite3", "-readonly", "-json", db, sql], stdout=subprocess.DEVNULL,
                       check=True)
        floors.append((time.perf_counter() - t0) * 1000)
    return ours, median(floors)


def connect(app, standins):
    d = app.driver
    app.wait("return !!document.querySelector('[role=dialog][aria-label=Setup]')", timeout=60)
    d.type_into(d.find("input[placeholder='201@pharmacy.fax.example.com']"),
                standins.info["fax_user"])
    d.type_into(d.find("input[placeholder='XXXXX-XXXXX']"), standins.info["account_token"])
    app.click_text("[role=dialog] button", "Connect")
    app.wait_text("[role=dialog] h2", "Set Up Your Cover Sheet")
    app.click_text("[role=dialog] button", "Skip for now")
    app.wait("""
      const close = document.querySelector('.driver-popover-close-btn');
      if (close) close.click();
      return !document.querySelector('[role=dialog][aria-label=Setup]') && !!close;
    """, timeout=60)


def history(root):
    """800 rows: the command from the page, and the list painted after a Refresh."""
    folder = os.path.join(root, "history")
    standins = Standins(os.path.join(folder, "standins"))
    try:
        standins.command("page-size 800")
        user = standins.info["fax_user"]
        for i in range(800):
            standins.command(f"inbound {user} 55555{i:05}")
        env = sandbox_env(folder, {"QUORVEL_QVAPI_URL": standins.info["qvapi_url"],
                                   "QUORVEL_FAX_API_URL": standins.info["fax_api_url"]})
        app = App(env)
        try:
            connect(app, standins)
            app.wait("return document.querySelectorAll('div[role=button][tabindex=\"0\"]').length >= 800",
                     timeout=120)
            command = timed_invoke(app, "get_fax_history", {"page": 1}, 5)
            paint = app.driver.execute_async("""
              const done = arguments[0];
              const rows = () => document.querySelectorAll('div[role=button][tabindex="0"]');
              const refresh = [...document.querySelectorAll('button')]
                .find((b) => b.textContent.trim() === 'Refresh');
              // Rows are replaced, not added: wait for the button to come back from "Loading...".
              const t0 = performance.now();
              refresh.click();
              const check = () => {
                if (refresh.textContent.trim() === 'Refresh' && rows().length >= 800) {
                  requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
                } else {
                  setTimeout(check, 1);
                }
              };
              setTimeout(check, 0);
            """, timeout=120)
            time.sleep(2)
            asked = app.driver.execute("""
              return [...document.querySelectorAll('div[role=button][tabindex="0"] img')].length;
            """)
        finally:
            app.exit()
    finally:
        standins.stop()
    return command, paint, asked


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dev")
    bin_dir = os.path.join(build, "bin")
    page_blackbox.BIN = bin_dir
    quorvel = os.path.join(bin_dir, "quorvel")
    minibrowser = next((m for m in MINIBROWSER_CANDIDATES if os.path.exists(m)), None)
    server = serve(os.path.join(ROOT, "ui", "dist"))
    page_url = f"http://127.0.0.1:{server.server_address[1]}/index.html"

    with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as root:
        paints, rss, mini_paints, mini_rss, small = start_and_idle(quorvel, minibrowser, page_url,
                                                                   root)
        print(f"start to first paint: quorvel {median(paints):.0f} ms; "
              f"MiniBrowser, same page {median(mini_paints):.0f} ms", flush=True)
        print(f"idle RSS (app + web processes): quorvel {median(rss) / 1024:.0f} MiB; "
              f"MiniBrowser, same page {median(mini_rss) / 1024:.0f} MiB", flush=True)
        print(f"bridge round trip: {small:.0f} us per call; raw pipe {pipe_round_trip():.0f} us",
              flush=True)
        ours, floor = big_result(bin_dir, root)
        print(f"10 MB command result in the page: {ours:.0f} ms; bare web view {floor:.0f} ms "
              f"({ours / floor:.2f}x)", flush=True)
        ours, floor = contacts(root)
        print(f"get_contacts, 10,000 contacts, from the page: {ours:.0f} ms; sqlite3 tool "
              f"{floor:.0f} ms ({ours / floor:.2f}x)", flush=True)
        command, paint, images = history(root)
        print(f"fax history, 800 rows: command from the page {command:.0f} ms; Refresh to rows "
              f"painted {paint:.0f} ms (list alone about {paint - command:.0f} ms); "
              f"rows with a thumbnail after 2 s: {images}", flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
