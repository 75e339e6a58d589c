#!/usr/bin/env python3
"""Measures the desktop shell against its floors (not a test; run it under scripts/blackbox.sh's
environment or any X display with a D-Bus session):

  bench/shell_bench.py <build-dir>

- start to first paint: launching through WebKitWebDriver until the page has painted, quorvel vs
  Debian's MiniBrowser showing the same small page;
- idle RSS of the app and its web processes, both programs;
- bridge round trip of a small command (get_close_to_tray) vs a raw pipe round trip;
- a 10 MB text from the core to the page (plugin:event|emit carries it there and back, so this is
  an upper bound) vs 10 MB through a raw pipe.
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "blackbox"))
from webdriver import Driver  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
PAINTED = """
const done = arguments[0];
const check = () => document.readyState === 'complete'
  ? requestAnimationFrame(() => requestAnimationFrame(() => done(true)))
  : setTimeout(check, 5);
check();
"""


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


def launch(binary, args):
    t0 = time.monotonic()
    d = Driver(binary, args)
    d.execute_async(PAINTED)
    return d, (time.monotonic() - t0) * 1000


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


def pipe_bulk(size=10 * 1024 * 1024):
    p = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    data = b"A" * size
    t0 = time.perf_counter()
    p.stdin.write(data)
    p.stdin.close()
    p.wait()
    return (time.perf_counter() - t0) * 1000


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dev")
    quorvel = os.path.join(build, "bin", "quorvel")
    page = "data:text/html,<!doctype html><title>t</title><h1>Quorvel</h1>"

    paints, rss = [], []
    for _ in range(3):
        d, ms = launch(quorvel, ["--automation"])
        paints.append(ms)
        time.sleep(2)  # idle
        rss.append(tree_rss(app_pid(d)))
        small = d.execute_async("""
          const done = arguments[0]; const q = window.__QUORVEL__; const n = 500;
          (async () => { await q.invoke('get_close_to_tray', {});
            const t0 = performance.now();
            for (let i = 0; i < n; i++) await q.invoke('get_close_to_tray', {});
            done((performance.now() - t0) / n * 1000); })();
        """)
        bulk = d.execute_async("""
          const done = arguments[0]; const q = window.__QUORVEL__;
          const big = 'A'.repeat(10 * 1024 * 1024);
          let t0 = 0;
          q.listen('bench-bulk', (p) => done([performance.now() - t0, p.length])).then(() => {
            t0 = performance.now(); q.invoke('plugin:event|emit', {event: 'bench-bulk', payload: big}); });
        """, timeout=60)
        d.quit()
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                        "--object-path", "/org/freedesktop/DBus", "--method",
                        "org.freedesktop.DBus.NameHasOwner", "com.brightwell.quorvel"],
                       capture_output=True)
        time.sleep(1)

    mini_paints, mini_rss = [], []
    if os.path.exists(MINIBROWSER):
        for _ in range(3):
            d, ms = launch(MINIBROWSER, ["--automation"])
            d.cmd("POST", "/url", {"url": page})
            d.execute_async(PAINTED)
            mini_paints.append(ms)
            time.sleep(2)
            mini_rss.append(tree_rss(app_pid(d)))
            d.quit()

    print(f"start to first paint: quorvel {statistics.median(paints):.0f} ms; "
          f"MiniBrowser {statistics.median(mini_paints) if mini_paints else float('nan'):.0f} ms")
    print(f"idle RSS (app + web processes): quorvel {statistics.median(rss) / 1024:.0f} MiB; "
          f"MiniBrowser {statistics.median(mini_rss) / 1024 if mini_rss else float('nan'):.0f} MiB")
    print(f"bridge round trip: {small:.0f} us per call; raw pipe {pipe_round_trip():.0f} us")
    print(f"10 MB to the page (page -> core -> page): {bulk[0]:.0f} ms; "
          f"raw pipe one way {pipe_bulk():.0f} ms")


if __name__ == "__main__":
    main()
