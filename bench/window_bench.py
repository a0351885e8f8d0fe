"""What the window benchmarks share: their command line, and running
themselves again under a virtual display with a session bus of their own."""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def arguments():
    """The client to measure and the number of rounds; when not yet under the
    benchmark's own virtual display, runs the calling script again there and
    exits with its status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("client", nargs="?", default=os.path.join(HERE, "..", "build", "vandrel_client"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if not os.environ.get("VANDREL_BENCH_INNER"):
        env = dict(os.environ, VANDREL_BENCH_INNER="1")
        script = os.path.abspath(sys.modules["__main__"].__file__)
        command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--",
                   sys.executable, script, os.path.abspath(args.client), "--rounds", str(args.rounds)]
        sys.exit(subprocess.call(command, env=env))
    return args
