#!/usr/bin/env python3
"""Address bar benchmark: how smoothly the bar slides in and out, on an idle
page and while a page is loading.

Usage: bench/address_bar_animation.py [path/to/vandrel_client] [--rounds N]
Runs itself under its own virtual display and session bus. The client traces
every transition of the bar (VANDREL_TRACE=1) with the number of frames it
drew, the time from its first to its last frame and the longest time between
two frames; this script moves the pointer to the top edge and away to start
transitions and prints those figures. Prints figures; it passes or fails
nothing.

Rounds:
  idle     the pointer touches the top edge (the bar slides in), then moves
           onto the page (the bar slides out); the page is loaded and still.
  loading  the page navigates itself to a page that the server streams in
           small pieces for a few seconds; while it loads, the pointer touches
           the top edge (the bar slides in during the load); when the load
           ends, the bar slides out.
"""

import http.server
import os
import re
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import window_bench  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from client_harness import Client, Home, wait_for_window, window_geometry  # noqa: E402

STREAM_SECONDS = 4.0
TRANSITION = re.compile(r"address bar (shown|hidden): (\d+) frames in (\d+) ms, longest gap (\d+) ms")

IDLE_PAGE = """<!doctype html><html><body style="margin:0;background:#3aa777">
<p>idle</p></body></html>"""
# After its load, goes on to the next streamed page.
STREAM_HEAD = """<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:2em;font-family:sans-serif">
<script>window.addEventListener('load', function () {
  setTimeout(function () { location.href = '/stream/' + (Number(location.pathname.split('/')[2]) + 1); }, 1500);
});</script><table>"""


class Server:
    """Serves the idle page, and streamed pages whose rows arrive over STREAM_SECONDS."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/stream/"):
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Cache-Control", "no-store")
                    self.end_headers()
                    try:
                        self.stream()
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # the client went away (it was stopped)
                    self.close_connection = True
                elif self.path == "/idle":
                    body = IDLE_PAGE.encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                else:
                    self.send_error(404)

            def stream(self, pieces=40):
                self.wfile.write(STREAM_HEAD.encode())
                for piece in range(pieces):
                    rows = "".join("<tr><td>%d</td><td>Customer %d</td><td>%d.00 EUR</td></tr>" % (i, i, i * 7)
                                   for i in range(piece * 50, piece * 50 + 50))
                    self.wfile.write(rows.encode())
                    self.wfile.flush()
                    time.sleep(STREAM_SECONDS / pieces)
                self.wfile.write(b"</table></body></html>")

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.origin = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def transitions(client):
    return [TRANSITION.search(line).groups() for line in client.stderr.splitlines() if TRANSITION.search(line)]


def wait_until(predicate, timeout=60):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out")
        time.sleep(0.05)


def cpu_ms(pid):
    """User and system time of a process so far, in milliseconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def run_round(client, window, kind, loads_seen):
    x, y, width, height = window_geometry(window)
    top, away = (x + width // 2, y + 1), (x + width // 2, y + height // 2)
    before = len(transitions(client))
    if kind == "loading":
        # Wait for the next streamed page to start loading (its load start traces nothing, but the
        # previous load end has happened and the page navigates 1.5 s later).
        wait_until(lambda: client.stderr.count("load finished") > loads_seen)
        time.sleep(1.8)
    cpu_before = cpu_ms(client.process.pid)
    xdotool("mousemove", *top)
    wait_until(lambda: len(transitions(client)) > before)
    cpu_shown = cpu_ms(client.process.pid)
    xdotool("mousemove", *away)
    wait_until(lambda: len(transitions(client)) > before + 1)
    cpu_hidden = cpu_ms(client.process.pid)
    shown, hidden = transitions(client)[before:before + 2]
    # The hide of a loading round waits for the load to end: its CPU time includes the load's.
    return [shown + (cpu_shown - cpu_before,), hidden + (cpu_hidden - cpu_shown,)]


def main():
    args = window_bench.arguments()

    load_before = os.getloadavg()[0]
    server = Server()
    results = {"idle": [], "loading": []}
    try:
        for kind, start in (("idle", "/idle"), ("loading", "/stream/1")):
            home = Home(settings={"history": [server.origin + start]})
            xdotool("mousemove", 640, 900)
            client = Client(os.path.abspath(args.client), home)
            try:
                window = wait_for_window()
                wait_until(lambda: "address bar hidden" in client.stderr)
                for _ in range(args.rounds):
                    loads = client.stderr.count("load finished")
                    results[kind].extend(run_round(client, window, kind, loads))
            finally:
                client.stop()
                home.close()
    finally:
        server.close()

    print("Address bar transitions (300 ms each), %d rounds per kind, under Xvfb; "
          "load average before: %.1f, %d processors" % (args.rounds, load_before, os.cpu_count()))
    print("%-8s %-7s %7s %9s %10s %15s %17s" % ("kind", "change", "frames", "span ms", "frame ms", "longest gap ms",
                                                 "client CPU ms"))
    for kind, rows in results.items():
        for change in ("shown", "hidden"):
            picked = [(int(f), int(s), int(g), c) for ch, f, s, g, c in rows if ch == change]
            if not picked:
                continue
            frames = statistics.median(p[0] for p in picked)
            span = statistics.median(p[1] for p in picked)
            interval = statistics.median(p[1] / max(1, p[0] - 1) for p in picked)
            worst = max(p[2] for p in picked)
            cpu = statistics.median(p[3] for p in picked)
            print("%-8s %-7s %7.0f %9.0f %10.1f %15d %17.0f" % (kind, change, frames, span, interval, worst, cpu))
    print("frame ms: median time between two frames (16.7 at 60 Hz); client CPU ms: the window process's CPU time "
          "from the pointer's move to the transition's end")


if __name__ == "__main__":
    main()
