#!/usr/bin/env python3
"""Start-up benchmark of the window: time from start to the first finished
page load, and the memory of all the client's processes (WebKit's web and
network processes included), beside the same figures for surf, Debian's
minimal WebKitGTK browser, on the same local page.

Usage: bench/startup.py [path/to/vandrel_client] [--rounds N]
Runs itself under its own virtual display and session bus. surf opens an
800 x 600 window; it is resized to the client's 1280 x 720 as soon as it is
shown, so that both draw the same area. Prints figures; it passes or fails
nothing.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import window_bench  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from client_harness import FixtureServer, Home, alive, descendants  # noqa: E402

# A page of ordinary weight that reports its load event back to the server.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<style>body { font-family: sans-serif; margin: 2em; } td { padding: 4px 8px; border-bottom: 1px solid #ccc; }</style>
</head><body><h1>Orders</h1><table>%s</table>
<script>window.addEventListener('load', function () { fetch('/loaded'); });</script>
</body></html>""" % "".join("<tr><td>%d</td><td>Customer %d</td><td>%d.00 EUR</td></tr>" % (i, i, i * 7) for i in range(200))

SETTLE = 3.0  # seconds after the load before memory is read


def memory_of(pids):
    """Summed PSS and RSS in KiB over the given processes."""
    pss = rss = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss


def resize_when_shown(pid, width, height):
    """Gives the process's top-level window the client's size as soon as it is shown."""
    screen = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout.split()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), ".*"],
                               capture_output=True, text=True).stdout.split()
        for window in found:
            shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                   capture_output=True, text=True).stdout.split()
            geometry = dict(item.split("=", 1) for item in shell)
            size = [geometry.get("WIDTH"), geometry.get("HEIGHT")]
            # Skip the root window and GTK's small helper windows.
            if size != screen and int(size[0] or 0) >= 200:
                subprocess.run(["xdotool", "windowsize", window, str(width), str(height)])
                return
        time.sleep(0.05)


def one_run(command, env, server, resize=False):
    before = len([r for r in server.requests if r == "/loaded"])
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    if resize:
        threading.Thread(target=resize_when_shown, args=(process.pid, 1280, 720), daemon=True).start()
    try:
        server.wait_for(lambda _: len([r for r in server.requests if r == "/loaded"]) > before, timeout=60,
                        what="the page's load event")
        elapsed = time.monotonic() - started
        time.sleep(SETTLE)
        pids = [process.pid] + descendants(process.pid)
        pss, rss = memory_of(pids)
        return elapsed, pss, rss, len(pids)
    finally:
        children = descendants(process.pid)
        process.terminate()
        process.wait()
        deadline = time.monotonic() + 10
        while any(alive(p) for p in children) and time.monotonic() < deadline:
            time.sleep(0.1)
        for pid in children:
            if alive(pid):
                os.kill(pid, 9)


def main():
    args = window_bench.arguments()

    surf = shutil.which("surf")
    server = FixtureServer({"/page": PAGE})
    url = server.url("/page")
    results = {"vandrel_client": [], "surf": []}
    try:
        for _ in range(args.rounds):
            home = Home(settings={"history": [url]})
            env = dict(os.environ, HOME=home.path)
            env.pop("XDG_DATA_HOME", None)
            results["vandrel_client"].append(one_run([args.client], env, server))
            home.close()
            if surf:
                home = Home()
                env = dict(os.environ, HOME=home.path)
                results["surf"].append(one_run([surf, url], env, server, resize=True))
                home.close()
    finally:
        server.close()

    print("Start-up to the first finished load, and memory %.0f s after it, median of %d runs"
          % (SETTLE, args.rounds))
    print("%-16s %12s %12s %12s %10s" % ("", "first load", "PSS total", "RSS total", "processes"))
    medians = {}
    for name, runs in results.items():
        if not runs:
            print("%-16s (not installed)" % name)
            continue
        elapsed = statistics.median(r[0] for r in runs)
        pss = statistics.median(r[1] for r in runs)
        rss = statistics.median(r[2] for r in runs)
        count = statistics.median(r[3] for r in runs)
        medians[name] = (elapsed, pss, rss)
        print("%-16s %10.3f s %9.1f MiB %9.1f MiB %10d" % (name, elapsed, pss / 1024, rss / 1024, count))
    if len(medians) == 2:
        client, other = medians["vandrel_client"], medians["surf"]
        print("%-16s %10.2f x %11.2f x %11.2f x" % ("client / surf", client[0] / other[0], client[1] / other[1],
                                                   client[2] / other[2]))


if __name__ == "__main__":
    main()
