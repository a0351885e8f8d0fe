"""End-to-end tests of the address bar: the real client under a virtual
display, a temporary HOME, fixture pages on 127.0.0.1, the pointer and the
keyboard driven with xdotool, the screen read with ImageMagick.

Usage: xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
       python3 test_address_bar.py <vandrel_client>
"""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from client_harness import (WAIT, Client, FixtureServer, Home, Screenshot, SilentServer,  # noqa: E402
                            wait_for_window, window_geometry)

CLIENT = None
GREEN = (0x3A, 0xA7, 0x77)
ORANGE = (0xE0, 0x80, 0x20)
DARK = (0x21, 0x25, 0x29)
WHITE = (0xFF, 0xFF, 0xFF)
KEEP = os.environ.get("VANDREL_E2E_SCREENSHOTS")

# Where things are, from the window's top-left corner: a point inside the
# field away from its text (white or dark while the bar shows, the page
# while it is hidden), a point of the bar's background above the field, a
# point in the field's text, and the first row of the match list.
IN_FIELD = (640, 30)
ABOVE_FIELD = (640, 3)
FIELD_TEXT = (300, 40)
FIRST_ROW = (300, 92)
ON_PAGE = (640, 450)


def page(colour, root_attributes="", body=""):
    return """<!doctype html><html %s><head><title>fixture</title>
<style>html, body { margin: 0; height: 100%%; overflow: hidden; background: rgb(%d, %d, %d); }</style></head>
<body>%s<script>
function report(x) { fetch('/report?' + encodeURIComponent(JSON.stringify(x))); }
document.addEventListener('keydown', function (e) { report({key: e.key, page: location.pathname}); });
// The size once the browser has one (it is laid out after the first document arrives).
(function size() {
  if (window.innerHeight > 0) report({loaded: location.pathname, innerHeight: window.innerHeight});
  else setTimeout(size, 50);
})();
</script></body></html>""" % ((root_attributes,) + colour + (body,))


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


class AddressBarTest(unittest.TestCase):
    # ---- helpers ----------------------------------------------------------

    def server(self, pages):
        server = FixtureServer(pages)
        self.addCleanup(server.close)
        return server

    def start(self, history, dark=None):
        settings = {"history": history}
        if dark is not None:
            settings["darkTheme"] = dark
        self.home = Home(settings=settings)
        self.addCleanup(self.home.close)
        # The pointer rests on the page, away from the bar, unless a test moves it.
        xdotool("mousemove", 640, 600)
        self.client = Client(CLIENT, self.home)
        self.addCleanup(self.client.stop)
        self.window = wait_for_window()
        self.origin = window_geometry(self.window)[:2]
        return self.client

    def at(self, point):
        return self.origin[0] + point[0], self.origin[1] + point[1]

    def move_to(self, point):
        xdotool("mousemove", *self.at(point))

    def click(self, point):
        xdotool("mousemove", *self.at(point), "click", 1)

    def wait_for_trace(self, text, count=1):
        """Waits until `text` has appeared on `count` lines of the client's standard error."""
        deadline = time.monotonic() + WAIT
        while sum(text in line for line in self.client.stderr.splitlines()) < count:
            if time.monotonic() > deadline:
                self.fail("%r did not appear %d times:\n%s" % (text, count, self.client.stderr))
            time.sleep(0.1)

    def trace_count(self, text):
        return sum(text in line for line in self.client.stderr.splitlines())

    def pixel(self, point, shot=None):
        return (shot or Screenshot()).pixel(*self.at(point))

    def wait_for_colour(self, point, colour, what):
        deadline = time.monotonic() + WAIT
        while True:
            shot = Screenshot()
            if shot.pixel(*self.at(point)) == colour:
                return shot
            if time.monotonic() > deadline:
                self.fail("%s: %r at %r, not %r" % (what, shot.pixel(*self.at(point)), point, colour))
            time.sleep(0.2)

    def keep(self, name):
        if KEEP:
            Screenshot(os.path.join(KEEP, "address-bar-%s.png" % name))

    def settings(self):
        with open(os.path.join(self.home.settings_dir, "settings.json")) as f:
            return json.load(f)

    def show_bar(self, times_shown):
        """Touches the top edge and waits until the bar has slid in."""
        self.move_to((640, 1))
        self.wait_for_trace("address bar shown", times_shown)

    # ---- cases --------------------------------------------------------------

    def test_the_bar_lies_over_the_page_while_the_first_load_runs_and_hides_when_it_ends(self):
        silent = SilentServer()
        self.addCleanup(silent.close)
        hanging = page(GREEN, body='<img src="http://127.0.0.1:%d/never">' % silent.port)
        server = self.server({"/hanging": hanging, "/main": page(GREEN)})

        client = self.start([server.url("/hanging")])
        reports = server.wait_for(lambda r: any("loaded" in x for x in r), what="the page's size")
        self.assertEqual(reports[0]["innerHeight"], 720, "the bar must not push the page down")
        self.wait_for_colour(ON_PAGE, GREEN, "the page")
        self.keep("loading")
        self.assertEqual(self.pixel(IN_FIELD), WHITE, "the bar over the page while it loads")
        time.sleep(1.5)
        self.assertEqual(self.pixel(IN_FIELD), WHITE, "a load that never ends keeps the bar")
        self.assertNotIn("load finished", client.stderr)
        self.assertEqual(self.trace_count("address bar hidden"), 0)
        client.stop()

        self.start([server.url("/main")])
        self.wait_for_trace("load finished: " + server.url("/main"))
        self.wait_for_trace("address bar hidden")
        shot = Screenshot()
        self.keep("hidden")
        # The bar's old place is repainted with the page, up to the very top.
        for y in (0, 2, 10, 30, 60, 80):
            self.assertEqual(self.pixel((640, y), shot), GREEN, "at y=%d" % y)

    def test_the_top_edge_brings_the_bar_back_until_the_pointer_has_entered_and_left_it(self):
        server = self.server({"/main": page(GREEN)})
        self.start([server.url("/main")])
        self.wait_for_trace("address bar hidden")
        # Room above the window, so the pointer can leave it upwards.
        xdotool("windowmove", self.window, 100, 150)
        deadline = time.monotonic() + WAIT
        while window_geometry(self.window)[:2] != (100, 150) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.origin = (100, 150)

        # Touch the top edge and leave upwards at once, without crossing the bar.
        x, y = self.at((640, 1))
        xdotool("mousemove", x, y, "mousemove", x, y - 60)
        self.wait_for_trace("address bar shown")
        time.sleep(1.0)
        self.assertEqual(self.trace_count("address bar hidden"), 1, "the bar must wait for the pointer to pass it")
        self.assertEqual(self.pixel(IN_FIELD), WHITE)

        # Entering the bar and leaving it hides it.
        self.move_to(IN_FIELD)
        time.sleep(0.3)
        self.move_to(ON_PAGE)
        self.wait_for_trace("address bar hidden", 2)
        self.wait_for_colour(IN_FIELD, GREEN, "the page where the bar was")

        # The pointer resting on the top edge keeps the bar once it has slid in under it.
        self.show_bar(2)
        time.sleep(1.0)
        self.assertEqual(self.trace_count("address bar hidden"), 2)
        self.move_to(ON_PAGE)
        self.wait_for_trace("address bar hidden", 3)

    def test_an_address_typed_in_the_field_loads_in_the_browser_and_is_remembered(self):
        server = self.server({"/main": page(GREEN), "/second": page(ORANGE)})
        client = self.start([server.url("/main")])
        self.wait_for_trace("address bar hidden")
        self.show_bar(1)
        self.click(FIELD_TEXT)
        typed = "  127.0.0.1:%d/second  " % server.port
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", 30, typed)
        xdotool("key", "Return")

        second = server.url("/second")
        self.wait_for_trace("load finished: " + second)
        self.assertIn("address submitted: " + second, client.stderr)
        self.assertEqual(self.settings()["vandrel.history"], [server.url("/main"), second])
        self.wait_for_colour(ON_PAGE, ORANGE, "the submitted page")
        # The pointer is still over the bar: it stays.
        time.sleep(0.8)
        self.assertEqual(self.trace_count("address bar hidden"), 1)
        self.assertEqual(self.pixel(IN_FIELD), WHITE)
        self.keep("after-submit")

        # The field gave the keyboard to the page.
        xdotool("type", "--delay", 50, "q")
        server.wait_for(lambda r: {"key": "q", "page": "/second"} in r, what="the key typed after submitting")

        self.move_to(ON_PAGE)
        self.wait_for_trace("address bar hidden", 2)

    def test_arrows_and_enter_or_a_click_pick_an_entry_of_the_history(self):
        server = self.server({"/older": page(ORANGE), "/main": page(GREEN)})
        older, main = server.url("/older"), server.url("/main")
        self.start([older, main])
        self.wait_for_trace("address bar hidden")
        self.show_bar(1)
        self.click(FIELD_TEXT)
        # An empty field lists the whole history, most recent first.
        xdotool("key", "ctrl+a", "BackSpace")
        time.sleep(0.3)
        xdotool("key", "Down", "Down")
        time.sleep(0.3)
        self.keep("match-list")
        xdotool("key", "Return")
        self.wait_for_trace("load finished: " + older)
        self.assertEqual(self.settings()["vandrel.history"], [main, older])

        # A click on a row of the list submits that row.
        self.click(FIELD_TEXT)
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", 30, "MAIN")
        time.sleep(0.3)
        self.assertEqual(self.pixel(FIRST_ROW), WHITE, "the list is open below the field")
        self.click(FIRST_ROW)
        self.wait_for_trace("load finished: " + main, 2)
        self.assertEqual(self.settings()["vandrel.history"], [older, main])

    def test_a_dark_page_darkens_the_bar_and_the_window_remembers_it(self):
        server = self.server({"/dark": page(GREEN, 'data-bs-theme="dark"'), "/light": page(ORANGE)})
        self.start([server.url("/dark")])
        self.wait_for_trace("theme: dark")
        self.wait_for_trace("address bar hidden")
        self.assertIs(self.settings()["vandrel.darkTheme"], True)
        self.show_bar(1)
        shot = self.wait_for_colour(ABOVE_FIELD, DARK, "the bar's dark background")
        self.assertEqual(self.pixel(IN_FIELD, shot), DARK)
        self.keep("dark")

        self.click(FIELD_TEXT)
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", 30, server.url("/light"))
        xdotool("key", "Return")
        self.wait_for_trace("theme: light")
        self.wait_for_colour(ABOVE_FIELD, WHITE, "the bar's light background")
        self.assertIs(self.settings()["vandrel.darkTheme"], False)


if __name__ == "__main__":
    CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
