"""Shared parts of the window's end-to-end tests.

The tests run under their own virtual display and session bus (CTest starts
each script through `xvfb-run -a dbus-run-session`). They start the real
vandrel_client with HOME pointed at a fresh temporary folder, serve fixture
pages from HTTP servers on 127.0.0.1 (port 0: the system picks a free one),
let the pages report what they see back to those servers, and look at the
screen with xdotool and ImageMagick's `import`.
"""

import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

APP_ID = "app.vandrel.vandrel_client"
WAIT = 45  # seconds; generous, the machine may be busy


class FixtureServer:
    """An HTTP server on 127.0.0.1 that serves fixed pages and collects the
    reports that pages send as GET /report?<url-encoded JSON>."""

    def __init__(self, pages=None, port=0):
        self.pages = dict(pages or {})
        self.delays = {}  # path -> seconds to wait before answering
        self.requests = []
        self.reports = []
        self._changed = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path, _, query = self.path.partition("?")
                with server._changed:
                    server.requests.append(self.path)
                    if path == "/report":
                        server.reports.append(json.loads(urllib.parse.unquote(query)))
                    server._changed.notify_all()
                if path == "/report":
                    return self._send(204, b"", "text/plain")
                time.sleep(server.delays.get(path, 0))
                page = server.pages.get(path)
                if page is None:
                    return self._send(404, b"not here", "text/plain")
                return self._send(200, page.encode(), "text/html; charset=utf-8")

            def _send(self, status, body, kind):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the page went elsewhere before the answer arrived

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a page that navigates away drops its connections

        self.httpd = Server(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.origin = "http://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return self.origin + path

    def wait_for(self, predicate, timeout=WAIT, what="a report"):
        """Waits until predicate(reports) is true; returns the reports."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not predicate(self.reports):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out waiting for %s; reports so far: %r, requests: %r"
                                         % (what, self.reports, self.requests))
                self._changed.wait(left)
            return list(self.reports)

    def wait_for_request(self, path, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self._changed:
            while not any(r.partition("?")[0] == path for r in self.requests):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no request for %s; requests: %r" % (path, self.requests))
                self._changed.wait(left)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class SilentServer:
    """Accepts connections on 127.0.0.1 and never answers: a page that never loads."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.accepted = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(conn)

    def close(self):
        for conn in self.accepted:
            conn.close()
        self.sock.close()


def refused_port():
    """A loopback port on which nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def descendants(pid):
    """Every process below pid, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Home:
    """A temporary HOME with an optional settings file."""

    def __init__(self, settings=None, raw_settings=None):
        self.path = tempfile.mkdtemp(prefix="vandrel-e2e-")
        self.settings_dir = os.path.join(self.path, ".local", "share", APP_ID)
        if settings is not None or raw_settings is not None:
            os.makedirs(self.settings_dir)
            text = raw_settings if raw_settings is not None else json.dumps(
                {"vandrel." + k: v for k, v in settings.items()})
            with open(os.path.join(self.settings_dir, "settings.json"), "w") as f:
                f.write(text)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Client:
    """One run of vandrel_client with VANDREL_TRACE=1; its standard error is kept."""

    def __init__(self, binary, home, args=(), env=None):
        self.stderr_lines = []
        self._changed = threading.Condition()
        environment = dict(os.environ)
        environment.update({"HOME": home.path, "VANDREL_TRACE": "1"})
        environment.pop("XDG_DATA_HOME", None)
        environment.update(env or {})
        self.process = subprocess.Popen([binary, *args], env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self._known_children = set()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self._changed:
                self.stderr_lines.append(line.rstrip("\n"))
                self._changed.notify_all()

    @property
    def stderr(self):
        with self._changed:
            return "\n".join(self.stderr_lines)

    def wait_for_line(self, text, timeout=WAIT):
        """Waits for a line of standard error that contains text; returns it."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.stderr_lines:
                    if text in line:
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError("no line with %r on standard error:\n%s" % (text, "\n".join(self.stderr_lines)))
                self._changed.wait(min(left, 0.5))

    def stop(self):
        """Ends the client and waits for WebKit's processes, which outlive it by a few seconds."""
        if self.process.poll() is None:
            self._known_children.update(descendants(self.process.pid))
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        deadline = time.monotonic() + 10
        while any(alive(p) for p in self._known_children) and time.monotonic() < deadline:
            time.sleep(0.2)
        for pid in self._known_children:
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self._reader.join(timeout=5)
        self.process.stderr.close()


def visible_windows():
    """Ids of the visible windows titled exactly "Vandrel"."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vandrel$"],
                            capture_output=True, text=True)
    return [line for line in result.stdout.split() if line]


def wait_for_window(timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        windows = visible_windows()
        if windows:
            return windows[0]
        time.sleep(0.2)
    raise AssertionError("no visible window titled Vandrel")


def window_geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class Screenshot:
    """The whole screen as 8-bit RGB."""

    def __init__(self, keep_as=None):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                              capture_output=True, check=True).stdout
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        self.width, self.height = int(header.group(1)), int(header.group(2))
        self.pixels = data[header.end():]
        if keep_as:
            with open(keep_as + ".ppm", "wb") as f:
                f.write(data)
            subprocess.run(["convert", keep_as + ".ppm", keep_as], check=False)
            os.unlink(keep_as + ".ppm")

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])


def wait_for_pixel(x, y, colour, timeout=WAIT):
    """Waits until the screen shows colour at (x, y); returns the screenshot."""
    deadline = time.monotonic() + timeout
    while True:
        shot = Screenshot()
        if shot.pixel(x, y) == colour:
            return shot
        if time.monotonic() > deadline:
            raise AssertionError("pixel (%d, %d) is %r, not %r" % (x, y, shot.pixel(x, y), colour))
        time.sleep(0.3)


class WindowManagerName:
    """Announces a window manager of the given name on the X display, the way
    a real one does (EWMH): a check window named by _NET_WM_NAME, pointed at by
    the root window's _NET_SUPPORTING_WM_CHECK. It manages nothing; GTK only
    reads the name."""

    def __init__(self, name):
        import ctypes
        import ctypes.util
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                        ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11, self.ctypes = x11, ctypes
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.root = x11.XDefaultRootWindow(self.display)
        self.check = x11.XCreateSimpleWindow(self.display, self.root, 0, 0, 1, 1, 0, 0, 0)
        atom = lambda text: x11.XInternAtom(self.display, text.encode(), 0)
        self.supporting = atom("_NET_SUPPORTING_WM_CHECK")
        window_type, utf8 = atom("WINDOW"), atom("UTF8_STRING")
        check = (ctypes.c_ulong * 1)(self.check)
        for window in (self.root, self.check):
            x11.XChangeProperty(self.display, window, self.supporting, window_type, 32, 0, check, 1)
        encoded = name.encode()
        x11.XChangeProperty(self.display, self.check, atom("_NET_WM_NAME"), utf8, 8, 0,
                            ctypes.c_char_p(encoded), len(encoded))
        x11.XFlush(self.display)

    def close(self):
        self.x11.XDeleteProperty(self.display, self.root, self.supporting)
        self.x11.XDestroyWindow(self.display, self.check)
        self.x11.XCloseDisplay(self.display)


def close_window(window):
    """Asks the window to close, as a window manager's close button does
    (WM_DELETE_WINDOW)."""
    import ctypes
    import ctypes.util

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
