#!/usr/bin/python3
"""Time and peak memory of jorvip-cli update against hostile update sites.

    bench/update/hostile_update.py [BUILD_DIR] [ROUNDS]

Writes each site with jorvip_hostile_site, serves it on 127.0.0.1 and runs
`jorvip-cli --db FILE update --site URL` ROUNDS times (default 5) against a
small database, at the build's settings. Prints the median, minimum and
maximum of the wall time and of the peak resident memory (the operating
system's own accounting of each finished child), and the exit status.
"""
import functools
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
cli = os.path.join(build, "bin", "jorvip-cli")
maker = os.path.join(build, "bin", "jorvip_hostile_site")
sample = os.path.join(build, "bin", "Ovelt.DAT")


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    # The client hangs up on answers past its limits: that is the point.
    def handle_error(self, request, client_address):
        pass


def measure(argv):
    start = time.monotonic()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return time.monotonic() - start, usage.ru_maxrss / 1024.0, child.returncode


def spread(values, unit):
    return f"median {statistics.median(values):.1f} {unit} (min {min(values):.1f}, max {max(values):.1f})"


with tempfile.TemporaryDirectory(prefix="jorvip-hostile-") as work:
    for kind in ("bomb", "worst", "parts", "count"):
        site = os.path.join(work, kind)
        print(subprocess.run([maker, kind, site], check=True, capture_output=True, text=True).stdout.strip())
        server = Server(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        db = os.path.join(work, "Ovelt.DAT")
        times, peaks, statuses = [], [], set()
        for _ in range(rounds):
            shutil.copyfile(sample, db)
            seconds, mib, status = measure([cli, "--db", db, "update", "--site", url])
            times.append(seconds * 1000)
            peaks.append(mib)
            statuses.add(status)
        unchanged = open(db, "rb").read() == open(sample, "rb").read()
        print(f"  {kind}: {spread(times, 'ms')}; peak {spread(peaks, 'MiB')}; exit {sorted(statuses)};"
              f" database {'unchanged' if unchanged else 'CHANGED'}")
        server.shutdown()
        shutil.rmtree(site)
