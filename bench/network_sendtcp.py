#!/usr/bin/env python3
"""sendTCP throughput on loopback, beside a plain socket copy of the same bytes.

A peer process on 127.0.0.1 reads exactly the bytes it is sent, echoes them
and closes. The same peer serves three clients, each several rounds:
  - sendTCP through the headless runner: one envelope with the data in
    Base64, the reply decoded and checked (the whole road a page's command
    takes: JSON, Base64 both ways, the socket);
  - a plain Python socket client (send all, read to the end);
  - socat, when it is installed.
Beside them, the runner with the same envelope aimed at a closed port: what
reading, decoding and dispatching the envelope alone costs.
Printed: the time of each round and MiB/s of data sent (each byte also comes
back, so the wire carries twice that).
Usage: bench/network_sendtcp.py [build folder] [MiB] [rounds]"""
import base64
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 64
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
runner = os.path.join(build, "vandrel_bridge")
if not os.access(runner, os.X_OK):
    sys.exit("no %s: build the vandrel_bridge target first" % runner)
size = mib << 20

PEER = r"""
import socket, sys
size = int(sys.argv[1]); rounds = int(sys.argv[2])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
buffer = bytearray(size)
for _ in range(rounds):
    connection, _ = server.accept()
    view = memoryview(buffer)
    got = 0
    while got < size:
        n = connection.recv_into(view[got:], size - got)
        if n == 0:
            break
        got += n
    connection.sendall(view[:got])
    connection.close()
"""


def start_peer(total_rounds):
    peer = subprocess.Popen([sys.executable, "-c", PEER, str(size), str(total_rounds)], stdout=subprocess.PIPE,
                            text=True)
    return peer, int(peer.stdout.readline())


def via_bridge(port, data, line):
    started = time.monotonic()
    out = subprocess.run([runner], input=line, stdout=subprocess.PIPE, check=True).stdout
    took = time.monotonic() - started
    start = out.index(b'{"result":"') + 11
    reply = base64.b64decode(out[start:out.index(b'"}', start)])
    if reply != data:
        sys.exit("sendTCP returned other bytes (%d of %d)" % (len(reply), len(data)))
    return took


def envelope_alone(line):
    started = time.monotonic()
    out = subprocess.run([runner], input=line, stdout=subprocess.PIPE, check=True).stdout
    if b'"error"' not in out:
        sys.exit("the closed port answered: %r" % out[:200])
    return time.monotonic() - started


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def via_socket(port, data):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(data)
        chunks = []
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
    took = time.monotonic() - started
    if b"".join(chunks) != data:
        sys.exit("the plain copy returned other bytes")
    return took


def via_socat_both(port, path, out_path):
    started = time.monotonic()
    with open(path, "rb") as source, open(out_path, "wb") as sink:
        subprocess.run(["socat", "-b", str(1 << 20), "-", "TCP:127.0.0.1:%d" % port], stdin=source, stdout=sink,
                       check=True)
    return time.monotonic() - started


def report(name, times):
    best = min(times)
    print("%-34s best %6.3f s  median %6.3f s  %7.1f MiB/s" % (name, best, statistics.median(times), mib / best))


def main():
    data = os.urandom(size)
    has_socat = shutil.which("socat") is not None
    clients = 2 + (1 if has_socat else 0)
    peer, port = start_peer(clients * rounds)
    encoded = base64.b64encode(data).decode()
    line = (json.dumps({"command": "sendTCP", "id": 1, "arguments": ["127.0.0.1", port, encoded, 60000]}) +
            "\n").encode()
    refused = (json.dumps({"command": "sendTCP", "id": 1, "arguments": ["127.0.0.1", closed_port(), encoded, 60000]})
               + "\n").encode()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "data")
        with open(path, "wb") as f:
            f.write(data)
        try:
            results = {"sendTCP via vandrel_bridge": [], "  of which the envelope alone": [],
                       "plain Python socket": []}
            if has_socat:
                results["socat (send, echo to a file)"] = []
            for _ in range(rounds):
                results["sendTCP via vandrel_bridge"].append(via_bridge(port, data, line))
                results["  of which the envelope alone"].append(envelope_alone(refused))
                results["plain Python socket"].append(via_socket(port, data))
                if has_socat:
                    echo = os.path.join(folder, "echo")
                    results["socat (send, echo to a file)"].append(via_socat_both(port, path, echo))
                    if os.path.getsize(echo) != size:
                        sys.exit("socat got %d bytes back" % os.path.getsize(echo))
        finally:
            peer.wait(timeout=60)
    print("%d MiB to an echoing peer on loopback, %d rounds each" % (mib, rounds))
    for name, times in results.items():
        report(name, times)


main()
