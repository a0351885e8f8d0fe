#!/usr/bin/env python3
"""listFiles, recursive, over a tree of 100,000 entries, beside find printing
the same fields (relative path, type with links followed, modification time,
size) over the same tree. Each runs three times after one warm-up run; the
best and the median are printed, and the ratio of the medians.
The tree is made in memory (/dev/shm) when it can be, as making 100,000 files
on a disk takes minutes here; set VANDREL_BENCH_DIR to put it elsewhere.
Usage: bench/files_listing.py [build folder] [directories] [files per directory]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
dirs = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
files_per_dir = int(sys.argv[3]) if len(sys.argv) > 3 else 99
runner = os.path.join(build, "vandrel_bridge")
if not os.access(runner, os.X_OK):
    sys.exit("no %s: build first" % runner)


def make_tree(root):
    """dirs directories in 10 groups (two levels), each with files_per_dir files."""
    for d in range(dirs):
        folder = os.path.join(root, "g%d" % (d % 10), "d%d" % d)
        os.makedirs(folder)
        for f in range(files_per_dir):
            with open(os.path.join(folder, "f%d.txt" % f), "wb") as out:
                out.write(b"x" * (f % 7))


def timed(argv, stdin=None):
    start = time.monotonic()
    done = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, check=True)
    return time.monotonic() - start, done.stdout


place = os.environ.get("VANDREL_BENCH_DIR") or ("/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
work = tempfile.mkdtemp(prefix="vandrel-bench-", dir=place)
try:
    tree = os.path.join(work, "tree")
    make_tree(tree)
    find = ["find", tree, "-mindepth", "1", "-printf", "%P\t%Y\t%TY-%Tm-%TdT%TT\t%s\n"]
    envelope = ('{"command":"listFiles","id":1,"arguments":["%s",true]}\n' % tree).encode()
    listing = [runner]

    _, found = timed(find)  # warm-up: the tree is in the cache for every timed run
    _, reply = timed(listing, envelope)
    print("tree in %s: %s entries; find printed %s lines, listFiles %s records (reply %s bytes)"
          % (work, format(dirs * (files_per_dir + 1) + 10, ","), format(found.count(b"\n"), ","),
             format(reply.count(b'"path"'), ","), format(len(reply), ",")))
    find_times, listing_times = [], []
    for _ in range(3):
        find_times.append(timed(find)[0])
        listing_times.append(timed(listing, envelope)[0])
    print("find -printf:                 best %.3f s, median %.3f s"
          % (min(find_times), statistics.median(find_times)))
    print("listFiles via vandrel_bridge: best %.3f s, median %.3f s (process start, walk, JSON, reply script)"
          % (min(listing_times), statistics.median(listing_times)))
    print("ratio of medians: %.2f x" % (statistics.median(listing_times) / statistics.median(find_times)))
finally:
    shutil.rmtree(work)
