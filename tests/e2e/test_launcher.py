"""End-to-end tests of the launcher and the browser page: the real client in a
virtual display, with its own session bus and a temporary HOME.

Usage: xvfb-run -a dbus-run-session -- python3 test_launcher.py <vandrel_client>
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from client_harness import (Client, FixtureServer, Home, Screenshot, SilentServer, WindowManagerName,
                            alive, close_window, descendants, port_is_free, visible_windows, wait_for_pixel, wait_for_window, window_geometry)

CLIENT = None
GREEN = (0x3A, 0xA7, 0x77)
ORANGE = (0xE0, 0x80, 0x20)
DARK = (0x21, 0x25, 0x29)
WHITE = (0xFF, 0xFF, 0xFF)
# Where screenshots are kept for a person to look at, when set.
KEEP = os.environ.get("VANDREL_E2E_SCREENSHOTS")


def coloured_page(colour, extra=""):
    return """<!doctype html><html><head><title>fixture</title>
<style>html, body { margin: 0; height: 100%%; background: rgb(%d, %d, %d); }</style></head>
<body><script>
function report(x) { fetch('/report?' + encodeURIComponent(JSON.stringify(x))); }
document.addEventListener('keydown', function (e) { report({key: e.key}); });
document.addEventListener('keyup', function (e) { report({keyup: e.key}); });
%s
</script></body></html>""" % (colour + (extra,))


class LauncherTest(unittest.TestCase):
    def start(self, home, args=(), env=None):
        client = Client(CLIENT, home, args, env)
        self.addCleanup(client.stop)
        return client

    def home(self, **kwargs):
        home = Home(**kwargs)
        self.addCleanup(home.close)
        return home

    def server(self, pages, port=0):
        server = FixtureServer(pages, port)
        self.addCleanup(server.close)
        return server

    def assert_page_fills_window(self, window, colour):
        x, y, width, height = window_geometry(window)
        self.assertEqual((width, height), (1280, 720))
        wait_for_pixel(x + width // 2, y + height // 2, colour)
        # The address bar covers the top while the page loads, and hides once it has loaded.
        shot = wait_for_pixel(x + 2, y + 2, colour)
        if KEEP:
            Screenshot(os.path.join(KEEP, self.id().rsplit(".", 1)[1] + ".png"))
        for px, py in [(x + width - 3, y + 2), (x + 2, y + height - 3), (x + width - 3, y + height - 3)]:
            self.assertEqual(shot.pixel(px, py), colour, "at (%d, %d)" % (px, py))
        if x + width < shot.width:
            self.assertNotEqual(shot.pixel(x + width + 5, y + height // 2), colour)
        if y + height < shot.height:
            self.assertNotEqual(shot.pixel(x + width // 2, y + height + 5), colour)

    def test_saved_history_opens_its_last_address_typing_reaches_it_and_a_second_start_hands_over(self):
        server = self.server({"/older": coloured_page(ORANGE), "/last": coloured_page(GREEN)})
        home = self.home(settings={"history": [server.url("/older"), server.url("/last")]})
        client = self.start(home)

        window = wait_for_window()
        self.assertEqual(client.wait_for_line("entry arguments:"), "vandrel: entry arguments: []")
        server.wait_for_request("/last")
        self.assert_page_fills_window(window, GREEN)
        self.assertNotIn("/older", [r.partition("?")[0] for r in server.requests])

        # No click first: the browser has the keyboard focus from the start.
        subprocess.run(["xdotool", "type", "--delay", "80", "vx"], check=True)
        reports = server.wait_for(lambda r: {"key": "x"} in r and {"keyup": "x"} in r, what="the typed keys")
        self.assertEqual([r["key"] for r in reports if "key" in r], ["v", "x"])

        second = subprocess.run([CLIENT, "ignored", "arguments"], env=dict(os.environ, HOME=home.path),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        time.sleep(1)
        self.assertEqual(len(visible_windows()), 1)
        self.assertIsNone(client.process.poll())
        self.assertEqual(client.stderr.count("entry arguments:"), 1)

    def test_a_crashed_page_is_loaded_again(self):
        server = self.server({"/app": coloured_page(GREEN)})
        home = self.home(settings={"history": [server.url("/app")]})
        client = self.start(home)
        server.wait_for_request("/app")
        client.wait_for_line("load finished:")

        def web_processes():
            found = []
            for pid in descendants(client.process.pid):
                try:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        if b"WebKitWebProcess" in f.read():
                            found.append(pid)
                except OSError:
                    pass
            return found

        crashed = web_processes()
        self.assertTrue(crashed, "no web process found")
        for pid in crashed:
            os.kill(pid, signal.SIGKILL)
        client.wait_for_line("web process crashed")
        server.wait_for(lambda _: [r.partition("?")[0] for r in server.requests].count("/app") >= 2,
                        what="the page loaded again")
        window = wait_for_window()
        x, y, width, height = window_geometry(window)
        wait_for_pixel(x + width // 2, y + height // 2, GREEN)
        self.assertIsNone(client.process.poll())

    def test_a_window_opened_by_the_page_shows_its_page_and_closes_when_it_closes_itself(self):
        opener = "document.addEventListener('keydown', function () { window.open('/popup', '_blank'); });"
        popup = """<!doctype html><html><head><title>Popup page</title></head><body><script>
fetch('/report?' + encodeURIComponent(JSON.stringify({popup: typeof window.opener})));
setTimeout(function () { window.close(); }, 1500);
</script></body></html>"""
        server = self.server({"/page": coloured_page(GREEN, opener), "/popup": popup})
        client = self.start(self.home(settings={"history": [server.url("/page")]}))
        window = wait_for_window()
        x, y, width, height = window_geometry(window)
        wait_for_pixel(x + width // 2, y + height // 2, GREEN)
        subprocess.run(["xdotool", "key", "p"], check=True)  # a user gesture lets the page open a window
        server.wait_for(lambda r: {"popup": "object"} in r, what="the popup's page")
        search = ["xdotool", "search", "--onlyvisible", "--name", "^Popup page$"]
        deadline = time.monotonic() + 30
        while not subprocess.run(search, capture_output=True, text=True).stdout.split():
            self.assertLess(time.monotonic(), deadline, "the popup's window did not show")
            time.sleep(0.2)
        while subprocess.run(search, capture_output=True, text=True).stdout.split():
            self.assertLess(time.monotonic(), deadline, "the popup's window did not close")
            time.sleep(0.2)
        self.assertEqual(len(visible_windows()), 1)
        self.assertIsNone(client.process.poll())

    def test_closing_the_window_ends_the_program_with_status_0_and_the_browser_with_it(self):
        server = self.server({"/page": coloured_page(GREEN)})
        client = self.start(self.home(settings={"history": [server.url("/page")]}))
        window = wait_for_window()
        client.wait_for_line("load finished")
        browser_processes = descendants(client.process.pid)
        self.assertGreaterEqual(len(browser_processes), 2, "WebKit's web and network processes")
        close_window(window)
        self.assertEqual(client.process.wait(timeout=30), 0, client.stderr)
        deadline = time.monotonic() + 15
        while any(alive(p) for p in browser_processes):
            self.assertLess(time.monotonic(), deadline, "WebKit's processes outlived the program")
            time.sleep(0.2)

    def test_arguments_after_the_program_name_reach_the_entry_point_in_order(self):
        client = self.start(self.home(), ["one", "two words", "--flag", ""])
        line = client.wait_for_line("entry arguments:")
        self.assertEqual(json.loads(line.split(":", 2)[2]), ["one", "two words", "--flag", ""])

    def test_first_run_opens_the_default_address(self):
        skip = "127.0.0.1:8080 is in use on this machine; the default address cannot be served"
        if not port_is_free(8080):
            self.skipTest(skip)
        try:
            server = self.server({"/main": coloured_page(GREEN)}, port=8080)
        except OSError:  # taken in the meantime
            self.skipTest(skip)
        client = self.start(self.home())
        window = wait_for_window()
        server.wait_for_request("/main")
        self.assert_page_fills_window(window, GREEN)
        client.wait_for_line("load finished: http://127.0.0.1:8080/main")

    def test_unreadable_settings_go_on_with_the_defaults_and_say_why(self):
        client = self.start(self.home(raw_settings="{this is not json"))
        client.wait_for_line("the settings could not be read")
        # The browser is created at the default address, whatever answers there.
        client.wait_for_line("load finished: http://127.0.0.1:8080/main")
        wait_for_window()

    def test_saved_theme_colours_the_page_before_any_page_has_loaded(self):
        for dark, colour in [(True, DARK), (False, WHITE)]:
            with self.subTest(darkTheme=dark):
                silent = SilentServer()
                self.addCleanup(silent.close)
                home = self.home(settings={"history": ["http://127.0.0.1:%d/main" % silent.port], "darkTheme": dark})
                client = self.start(home)
                window = wait_for_window()
                x, y, width, height = window_geometry(window)
                # Away from the spinner in the middle and from the address bar at the top.
                shot = wait_for_pixel(x + 100, y + height - 100, colour)
                if KEEP:
                    Screenshot(os.path.join(KEEP, "theme-%s.png" % ("dark" if dark else "light")))
                self.assertEqual(shot.pixel(x + width - 100, y + height // 2), colour)
                self.assertNotIn("load finished", client.stderr)
                client.stop()

    def test_the_title_bar_follows_the_window_manager(self):
        server = self.server({"/page": coloured_page(GREEN)})
        for wm_name, header_bar in [(None, False), ("Openbox", False), ("GNOME Shell", True)]:
            with self.subTest(window_manager=wm_name):
                wm = WindowManagerName(wm_name) if wm_name else None
                try:
                    client = self.start(self.home(settings={"history": [server.url("/page")]}))
                    window = wait_for_window()
                    x, y, width, height = window_geometry(window)
                    # The page fills the content area; a header bar adds a title row above it.
                    shot = wait_for_pixel(x + width // 2, y + height - 50, GREEN)
                    if KEEP and header_bar:
                        Screenshot(os.path.join(KEEP, "header-bar.png"))
                    if header_bar:
                        self.assertGreater(height, 720)
                        self.assertNotEqual(shot.pixel(x + width // 2, y + 5), GREEN)
                    else:
                        self.assertEqual((width, height), (1280, 720))
                    client.stop()
                finally:
                    if wm:
                        wm.close()

    def test_a_refused_registration_is_reported_and_exits_with_status_1(self):
        folder = tempfile.mkdtemp(prefix="vandrel-bus-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <deny own="app.vandrel.vandrel_client"/>
  </policy>
</busconfig>
""" % folder)
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (bus.terminate(), bus.wait(), bus.stdout.close()))
        address = bus.stdout.readline().strip()
        self.assertTrue(address.startswith("unix:"), address)

        home = self.home()
        run = subprocess.run([CLIENT], env=dict(os.environ, HOME=home.path, DBUS_SESSION_BUS_ADDRESS=address),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("Failed to register: ", run.stderr)
        self.assertIn("WARNING", run.stderr)
        self.assertEqual(visible_windows(), [])


if __name__ == "__main__":
    CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
