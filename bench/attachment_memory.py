#!/usr/bin/env python3
"""Peak resident memory of the fax sidecar while it prepares the largest attachments it accepts
(not a test):

  bench/attachment_memory.py <build-dir>

Each case runs in a fresh sidecar with folders of its own and no core: its resident size once
ready (VmRSS), then its high-water mark (VmHWM) after one prepare_send of the file. Printed beside
each: the floor, what the file itself needs in memory (its bytes, or a page's pixels at four bytes
each, which the PDF surface must be drawn from).
"""
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading

from sidecar_memory import fifty_page_pdf as pdf_of_pages

MIB = 1024 * 1024


def bilevel_tiff(path, width, height):
    """An uncompressed one-bit TIFF with a pattern, one strip."""
    row_bytes = (width + 7) // 8
    rnd = random.Random(3)
    rows = b"".join(bytes(rnd.getrandbits(8) for _ in range(row_bytes)) if y % 64 == 0
                    else b"\x00" * row_bytes for y in range(height))
    tags = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, 1), (262, 3, 0),
            (273, 4, 0), (277, 3, 1), (278, 4, height), (279, 4, len(rows))]
    ifd_at = 8
    data_at = ifd_at + 2 + 12 * len(tags) + 4
    ifd = struct.pack("<H", len(tags))
    for tag, kind, value in tags:
        if tag == 273:
            value = data_at
        ifd += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3
                                                    else struct.pack("<I", value))
    ifd += struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(b"II*\x00" + struct.pack("<I", ifd_at) + ifd + rows)


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def measure(build, root, attachment):
    env = dict(os.environ)
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"):
        env[key] = os.path.join(root, "run-" + os.path.basename(attachment), key.lower())
        os.makedirs(env[key], exist_ok=True)
    proc = subprocess.Popen([os.path.join(build, "bin", "fax-sidecar")], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    ready = threading.Event()
    answered = threading.Event()
    answer = {}

    def read():
        for line in proc.stdout:
            msg = json.loads(line)
            if "sidecar_rpc_id" in msg:
                proc.stdin.write(json.dumps({"host_rpc_id": msg["sidecar_rpc_id"],
                                             "error": "no core in this run"}) + "\n")
                proc.stdin.flush()
            elif msg.get("event") == "sidecar_ready":
                ready.set()
            elif msg.get("id") == 1:
                answer.update(msg)
                answered.set()

    threading.Thread(target=read, daemon=True).start()
    ready.wait(30)
    idle = status_kib(proc.pid, "VmRSS")
    params = {"recipient": "(555) 555-0142", "files": [attachment], "caller_id": "5555550100",
              "include_cover": False}
    proc.stdin.write(json.dumps({"id": 1, "method": "prepare_send", "params": params}) + "\n")
    proc.stdin.flush()
    answered.wait(300)
    peak = status_kib(proc.pid, "VmHWM")
    proc.stdin.close()
    proc.wait(timeout=30)
    ok = answer.get("result", {}).get("ok")
    return idle / 1024, peak / 1024, ok, answer.get("result", {}).get("error")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dev")
    with tempfile.TemporaryDirectory(prefix="quorvel-attachment-mem-") as root:
        pdf = os.path.join(root, "largest.pdf")
        pdf_of_pages(pdf, 200)
        tiff = os.path.join(root, "largest.tif")
        bilevel_tiff(tiff, 5000, 8000)
        text = os.path.join(root, "largest.txt")
        with open(text, "w") as f:
            line = "Rx 0000123 Amoxicillin 500 mg, one capsule three times a day for ten days.\n"
            f.write(line * ((4 * MIB) // len(line)))
        cases = [(pdf, f"{os.path.getsize(pdf) / MIB:.1f} MiB PDF, 200 pages",
                  os.path.getsize(pdf) / MIB),
                 (tiff, "TIFF page of 5000 x 8000 pixels (the pixel bound)", 5000 * 8000 * 4 / MIB),
                 (text, f"{os.path.getsize(text) / MIB:.1f} MiB of text", os.path.getsize(text) / MIB)]
        for path, label, floor in cases:
            idle, peak, ok, error = measure(build, root, path)
            print(f"{label}: idle {idle:.0f} MiB, peak {peak:.0f} MiB (+{peak - idle:.0f}); "
                  f"floor {floor:.0f} MiB; ok={ok}{'' if ok else ' ' + str(error)}")


if __name__ == "__main__":
    main()
