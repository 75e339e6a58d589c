"""A small WebDriver client (standard library only) for WebKitWebDriver driving the real app."""
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
CONTROL = "\ue009"


class Driver:
    """Starts WebKitWebDriver and one session whose browser is `binary` with `args`."""

    def __init__(self, binary, args, driver="WebKitWebDriver", env=None, timeout=60):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.proc = subprocess.Popen([driver, f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wait_ready(timeout)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        answer = self._call("POST", "/session", caps, timeout=timeout)
        self.session = answer["sessionId"]

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self._call("GET", "/status", timeout=2)
                return
            except (urllib.error.URLError, ConnectionError, OSError):
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)  # the driver's port has no readiness signal of its own

    def _call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def cmd(self, method, path, body=None, timeout=60):
        return self._call(method, f"/session/{self.session}{path}", body, timeout)

    def execute_async(self, script, *args, timeout=30):
        """Runs `script` with `args`; its last argument is the callback that ends it."""
        self.cmd("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)},
                        timeout=timeout + 10)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def wait_for(self, script, timeout=30):
        """Polls a synchronous script until it returns a true value (page readiness)."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script)
            if value:
                return value
            if time.monotonic() > deadline:
                raise WebDriverError(f"timed out waiting for: {script}")
            time.sleep(0.05)

    def find(self, css):
        """The first element matching `css`, as a WebDriver element reference."""
        return self.cmd("POST", "/element", {"using": "css selector", "value": css})

    def type_into(self, element, text):
        """Types `text` key by key, as a user would, so the page sees real input events."""
        self.cmd("POST", f"/element/{element[ELEMENT_KEY]}/value", {"text": text})

    def chord(self, *keys):
        """Presses `keys` together (e.g. CONTROL, "v") on the focused element, as a user would."""
        down = [{"type": "keyDown", "value": k} for k in keys]
        up = [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})
        self.cmd("DELETE", "/actions")

    def switch_to_frame(self, element=None):
        """Later scripts run in the frame `element` (an element reference), or in the top frame."""
        self.cmd("POST", "/frame", {"id": element})

    def quit(self):
        try:
            self._call("DELETE", f"/session/{self.session}", timeout=10)
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
