#!/usr/bin/env python3
"""Resident memory of the fax sidecar across 32 prepare_send calls of a 50-page PDF, eight at a
time so that many of its workers take part (not a test):

  bench/sidecar_memory.py <build-dir>

Prints the sidecar's resident size when idle (the floor) and after the calls. The sidecar runs
with folders of its own and no core; its requests to the core are refused.
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import threading


def fifty_page_pdf(path, pages=50):
    rnd = random.Random(7)
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for _ in range(pages):
        # An incompressible picture per page, as a scanned page is.
        data = bytes(rnd.getrandbits(8) for _ in range(160 * 1024))
        image = len(objects) + 1
        objects.append((f"<< /Type /XObject /Subtype /Image /Width 640 /Height 256 "
                        f"/ColorSpace /DeviceGray /BitsPerComponent 8 /Length {len(data)} >>", data))
        content = b"q 612 0 0 792 0 0 cm /Im0 Do Q"
        objects.append((f"<< /Length {len(content)} >>", content))
        page = len(objects) + 1
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       f"/Resources << /XObject << /Im0 {image} 0 R >> >> /Contents {image + 1} 0 R >>")
        kids.append(page)
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] /Count {pages} >>"
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, obj in enumerate(objects, 1):
        offsets.append(len(out))
        if isinstance(obj, tuple):
            out += f"{i} 0 obj\n{obj[0]}\nstream\n".encode() + obj[1] + b"\nendstream\nendobj\n"
        else:
            out += f"{i} 0 obj\n{obj}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for at in offsets:
        out += f"{at:010} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(out)


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dev")
    with tempfile.TemporaryDirectory(prefix="quorvel-sidecar-mem-") as root:
        env = dict(os.environ)
        for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"):
            env[key] = os.path.join(root, key.lower())
            os.makedirs(env[key], exist_ok=True)
        pdf = os.path.join(root, "fifty.pdf")
        fifty_page_pdf(pdf)
        proc = subprocess.Popen([os.path.join(build, "bin", "fax-sidecar")], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        answers = {}
        ready = threading.Event()
        lock = threading.Lock()
        done = threading.Condition(lock)

        def read():
            for line in proc.stdout:
                msg = json.loads(line)
                if "sidecar_rpc_id" in msg:
                    send({"host_rpc_id": msg["sidecar_rpc_id"], "error": "no core in this run"})
                elif msg.get("event") == "sidecar_ready":
                    ready.set()
                elif "id" in msg:
                    with done:
                        answers[msg["id"]] = msg
                        done.notify_all()

        writing = threading.Lock()

        def send(obj):
            with writing:
                proc.stdin.write(json.dumps(obj) + "\n")
                proc.stdin.flush()

        threading.Thread(target=read, daemon=True).start()
        ready.wait(30)
        idle = rss_mib(proc.pid)
        params = {"recipient": "(555) 555-0142", "files": [pdf], "caller_id": "5555550100",
                  "include_cover": False}
        for batch in range(4):
            ids = [batch * 8 + i + 1 for i in range(8)]
            for i in ids:
                send({"id": i, "method": "prepare_send", "params": params})
            with done:
                done.wait_for(lambda: all(i in answers for i in ids), timeout=300)
        after = rss_mib(proc.pid)
        ok = sum(1 for a in answers.values() if "result" in a)
        proc.stdin.close()
        proc.wait(timeout=30)
        print(f"fax sidecar resident: idle {idle:.0f} MiB; after 32 prepare_send of a "
              f"{os.path.getsize(pdf) / 1e6:.1f} MB 50-page PDF {after:.0f} MiB ({ok} answered)")


if __name__ == "__main__":
    main()
