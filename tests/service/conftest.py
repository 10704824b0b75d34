"""jorvip-cli serve as a real process on loopback, over databases that
jorvip-cli build makes from small tables, for the tests of the metrics and
of the page in a browser."""

import json
import os
import re
import signal
import subprocess
import threading
import time
import urllib.request

import pytest


def cli():
    path = os.environ.get("JORVIP_CLI")
    if not path:
        pytest.fail("JORVIP_CLI must name jorvip-cli (ctest sets it)")
    return path


def dotted(n):
    return "%d.%d.%d.%d" % (n >> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255)


def version_row(year, month, day):
    return (0xFFFFFF00, 0xFFFFFFFF, "Jorv网络", "%d年%d月%d日 测试数据" % (year, month, day))


def export_text(rows):
    """The export text of `rows` (start, end, country, area; host-order
    numbers and UTF-8 texts)."""
    lines = []
    for start, end, country, area in rows:
        line = dotted(start).ljust(16) + dotted(end)
        if country:
            line = line.ljust(32) + country + (" " + area if area else "")
        lines.append(line + "\n")
    return "".join(lines)


def build_database(path, rows):
    """A database of `rows`, built by jorvip-cli from its export text."""
    text = str(path) + ".txt"
    with open(text, "w", encoding="utf-8") as f:
        f.write(export_text(rows))
    run = subprocess.run([cli(), "build", "--utf8", text, str(path)], capture_output=True)
    assert run.returncode == 0, run.stderr.decode("utf-8", "replace")
    return str(path)


def cli_json_lines(database, args, text):
    """The JSON lines of `jorvip-cli --db DATABASE --json ARGS` reading `text`."""
    run = subprocess.run(
        [cli(), "--db", database, "--json"] + args,
        input=text.encode("utf-8"),
        stdout=subprocess.PIPE,
        check=True,
    )
    return [json.loads(line) for line in run.stdout.decode("utf-8").splitlines()]


class Serve:
    """`jorvip-cli --db DATABASE serve` on a free loopback port, until stop()."""

    def __init__(self, database, *extra):
        self.process = subprocess.Popen(
            [cli(), "--db", database, "serve", "--listen", "127.0.0.1:0", "--threads", "2"] + list(extra),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )
        self.err = ""
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.port = None
        deadline = time.monotonic() + 30
        while self.port is None and time.monotonic() < deadline:
            with self._lock:
                found = re.search(r"listening on 127\.0\.0\.1:(\d+),", self.err)
            if found:
                self.port = int(found.group(1))
            elif self.process.poll() is not None:
                break
            else:
                time.sleep(0.02)
        if self.port is None:
            self.stop()
            pytest.fail("serve did not start: " + self.err)
        self.base = "http://127.0.0.1:%d" % self.port

    def _read(self):
        for line in iter(self.process.stderr.readline, b""):
            with self._lock:
                self.err += line.decode("utf-8", "replace")

    def log(self):
        with self._lock:
            return self.err

    def get(self, path):
        """(status, headers, body bytes) of GET `path`."""
        try:
            with urllib.request.urlopen(self.base + path, timeout=10) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def post(self, path, body):
        request = urllib.request.Request(self.base + path, data=body.encode("utf-8"), method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.headers, answer.read()

    def signal(self, number):
        self.process.send_signal(number)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(timeout=5)
        return self.process.returncode


@pytest.fixture
def serve():
    """Starts services; stops them all after the test, which fails when one
    did not exit cleanly."""
    started = []

    def start(database, *extra):
        s = Serve(database, *extra)
        started.append(s)
        return s

    yield start
    for s in started:
        assert s.stop() == 0, s.log()
