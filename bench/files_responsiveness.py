#!/usr/bin/env python3
"""While a 256 MiB readFile or writeFile runs, other commands go on.

Through the headless runner: each big command is written to it, followed at
once by a fileExists probe and then by one more probe every 20 ms until the
big reply arrives. Printed: the order and times of the replies, and how long
the probes waited (the longest wait is the longest time the main loop was
busy, with the bridge's own work on the envelope and the reply included).

The services alone: the same two commands started on the main loop with a
5 ms timer ticking beside them (files_main_loop_bench, built here on demand).
Usage: bench/files_responsiveness.py [build folder] [MiB]"""
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
runner = os.path.join(build, "vandrel_bridge")
if not os.access(runner, os.X_OK):
    sys.exit("no %s: build first" % runner)


def envelope(command, ident, *arguments):
    return json.dumps({"command": command, "id": ident, "arguments": list(arguments)})


def run(big_line, probe_path):
    process = subprocess.Popen([runner], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    sent = {}
    big_done = threading.Event()
    start = time.monotonic()

    def write():
        process.stdin.write(big_line.encode() + b"\n")
        number = 0
        while not big_done.is_set():
            ident = "p%d" % number
            sent[ident] = time.monotonic() - start
            process.stdin.write(envelope("fileExists", ident, probe_path).encode() + b"\n")
            process.stdin.flush()
            number += 1
            big_done.wait(0.02)
        process.stdin.close()

    writer = threading.Thread(target=write)
    writer.start()
    replies = []
    for raw in process.stdout:
        ident = raw.rsplit(b", '", 1)[1][:-4].decode()
        replies.append((time.monotonic() - start, ident, len(raw)))
        if not ident.startswith("p"):
            big_done.set()
    writer.join()
    process.wait()
    return replies, sent


def report(title, replies, sent):
    print(title)
    big = next(r for r in replies if not r[1].startswith("p"))
    first = next(r for r in replies if r[1] == "p0")
    print("  big reply:         %8.3f s after the write began (%s bytes)" % (big[0], format(big[2], ",")))
    print("  first probe (p0):  %8.3f s  -> %s" % (first[0], "before the big reply" if first[0] < big[0]
                                                   else "AFTER the big reply"))
    waits = [at - sent[ident] for at, ident, _ in replies if ident in sent]
    before = sum(1 for at, ident, _ in replies if ident in sent and at < big[0])
    print("  probes: %d, %d answered before the big reply; wait median %.3f s, longest %.3f s"
          % (len(waits), before, statistics.median(waits), max(waits)))


work = tempfile.mkdtemp(prefix="vandrel-bench-")
try:
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(mib):
            f.write(block)
    report("readFile of %d MiB with fileExists probes:" % mib,
           *run(envelope("readFile", "readFile", big), work))

    with open(big, "rb") as f:
        content = base64.b64encode(f.read()).decode()
    written = os.path.join(work, "written.bin")
    report("writeFile of %d MiB (%s Base64 characters) with fileExists probes:" % (mib, format(len(content), ",")),
           *run(envelope("writeFile", "writeFile", "", written, content, False), work))
    print("  written: %s bytes" % format(os.path.getsize(written), ","))
    del content
    os.unlink(written)

    print("The services alone, without the bridge:")
    sys.stdout.flush()
    subprocess.run(["cmake", "--build", build, "--target", "files_main_loop_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(build, "files_main_loop_bench"), big, written], check=True)
finally:
    shutil.rmtree(work)
