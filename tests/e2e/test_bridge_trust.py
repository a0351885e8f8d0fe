"""End-to-end tests of the command bridge in the real client: which pages and
frames may run commands.

A trusted page (its origin is in the saved history) and its same-origin frame
get replies. A cross-origin frame inside it, and a page of an untrusted
origin, run nothing and get no reply, whichever way they call: the page's
external.JavaScriptChannel, the parent's window.Flutter, or WebKit's own
message handlers. "Nothing ran" is checked with writeFile commands that would
create marker files; a later trusted writeFile, which goes through the same
write queue, proves that an earlier one would have finished by then. A reply
that comes after the trusted page has gone to an untrusted one is dropped.

Usage: xvfb-run -a dbus-run-session -- python3 test_bridge_trust.py <vandrel_client>
"""

import json
import os
import sys
import tempfile
import unittest

from client_harness import Client, FixtureServer, Home

CLIENT = None

COMMON = """
function report(x) { fetch('/report?' + encodeURIComponent(JSON.stringify(x))); }
function envelope(command, id, args) { return JSON.stringify({command: command, id: id, arguments: args}); }
function whenShim(f) { if (window.Flutter) f(); else setTimeout(function () { whenShim(f); }, 50); }
"""

TRUSTED_MAIN = """<!doctype html><html><body><script>%(common)s
var got = {};
window.flutterCallback = function (command, result, id) {
  report({reply: [command, result, id]});
  got[id] = true;
  if (got.main && got.mainWrite && got.inner && got.sentinel && !got.leaving) {
    got.leaving = true;
    // A slow download whose reply comes while the untrusted page is shown.
    window.Flutter.postMessage(envelope('writeFile', 'slowWrite', ['%(trusted)s/slow', '%(slowFile)s']));
    setTimeout(function () { location.href = '%(untrusted)s/top'; }, 0);
  }
};
whenShim(function () {
  window.Flutter.postMessage(envelope('noSuchCommand', 'main', []));
  window.Flutter.postMessage(envelope('writeFile', 'mainWrite', ['', '%(trustedMarker)s', 'b2s=', false]));
  // An envelope posted as an object, not as its JSON text: no reply.
  window.Flutter.postMessage({command: 'noSuchCommand', id: 'objectEnvelope', arguments: []});
  // Channel names are exact: no handler, no reply.
  external.JavaScriptChannel('flutter', envelope('noSuchCommand', 'otherChannel', []), null);
  external.JavaScriptChannel('Unregistered', envelope('noSuchCommand', 'otherChannel', []), null);
});
window.addEventListener('message', function (e) {
  if (e.data !== 'frame-posted') return;
  whenShim(function () {
    window.Flutter.postMessage(envelope('writeFile', 'sentinel', ['', '%(sentinel)s', 'b2s=', false]));
  });
});
</script>
<iframe src="/inner"></iframe>
<iframe src="%(untrusted)s/frame"></iframe>
</body></html>"""

TRUSTED_INNER = """<!doctype html><html><body><script>%(common)s
external.JavaScriptChannel('Flutter', envelope('noSuchCommand', 'inner', []), null);
</script></body></html>"""

UNTRUSTED_FRAME = """<!doctype html><html><body><script>%(common)s
window.flutterCallback = function (command, result, id) { report({frameReply: [command, result, id]}); };
var write = envelope('writeFile', 'frameWrite', ['', '%(frameMarker)s', 'eA==', false]);
external.JavaScriptChannel('Flutter', write, null);
external.JavaScriptChannel('Flutter', envelope('noSuchCommand', 'frame', []), null);
var handlers = window.webkit && window.webkit.messageHandlers;
try { handlers.Flutter.postMessage(write); } catch (e) {}
// Nor may it change the window's theme.
external.JavaScriptChannel('themeChanged', 'dark', null);
var parentBlocked = false;
try { parent.Flutter.postMessage(write); } catch (e) { parentBlocked = e.name; }
report({posted: 'frame', messageHandlers: typeof handlers, parentBlocked: parentBlocked});
parent.postMessage('frame-posted', '*');
</script></body></html>"""

UNTRUSTED_TOP = """<!doctype html><html><body><script>%(common)s
window.flutterCallback = function (command, result, id) { report({topReply: [command, result, id]}); };
window.addEventListener('load', function () {
  whenShim(function () {
    var write = envelope('writeFile', 'topWrite', ['', '%(topMarker)s', 'eA==', false]);
    window.Flutter.postMessage(write);
    external.JavaScriptChannel('Flutter', envelope('noSuchCommand', 'top', []), null);
    external.JavaScriptChannel('themeChanged', 'dark', null);
    var handlers = window.webkit && window.webkit.messageHandlers;
    try { handlers.Flutter.postMessage(write); } catch (e) {}
    report({posted: 'top', messageHandlers: typeof handlers});
    // Time for a reply that should not come, then back to a trusted page.
    setTimeout(function () { location.href = '%(trusted)s/final'; }, 3000);
  });
});
</script></body></html>"""

TRUSTED_FINAL = """<!doctype html><html><body><script>%(common)s
window.flutterCallback = function (command, result, id) { report({reply: [command, result, id]}); };
whenShim(function () {
  window.Flutter.postMessage(envelope('writeFile', 'finalSentinel', ['', '%(finalSentinel)s', 'b2s=', false]));
});
</script></body></html>"""


class BridgeTrustTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vandrel-trust-")
        self.paths = {name: os.path.join(self.folder, name) for name in
                      ("trustedMarker", "sentinel", "frameMarker", "topMarker", "finalSentinel", "slowFile")}
        self.trusted = FixtureServer()
        self.untrusted = FixtureServer()
        values = dict(self.paths, common=COMMON, trusted=self.trusted.origin, untrusted=self.untrusted.origin)
        self.trusted.pages.update({"/main": TRUSTED_MAIN % values, "/inner": TRUSTED_INNER % values,
                                   "/final": TRUSTED_FINAL % values, "/slow": "slow content"})
        self.trusted.delays["/slow"] = 1.0
        self.untrusted.pages.update({"/frame": UNTRUSTED_FRAME % values, "/top": UNTRUSTED_TOP % values})
        self.home = Home(settings={"history": [self.trusted.url("/main")]})

    def tearDown(self):
        self.client.stop()
        self.trusted.close()
        self.untrusted.close()
        self.home.close()
        for path in self.paths.values():
            if os.path.exists(path):
                os.unlink(path)
        os.rmdir(self.folder)

    def replies(self):
        return {r["reply"][2]: r["reply"] for r in self.trusted.reports if "reply" in r}

    def test_only_trusted_origins_run_commands(self):
        self.client = Client(CLIENT, self.home)

        # The trusted page and its same-origin frame get their replies.
        self.trusted.wait_for(lambda r: {"main", "mainWrite", "inner", "sentinel"} <= set(
            x["reply"][2] for x in r if "reply" in x), what="the trusted page's replies")
        replies = self.replies()
        unknown = {"error": "Unsupported operation: Unknown command: noSuchCommand"}
        self.assertEqual(replies["main"], ["noSuchCommand", unknown, "main"])
        self.assertEqual(replies["inner"], ["noSuchCommand", unknown, "inner"])
        self.assertEqual(replies["mainWrite"], ["writeFile", {"result": None}, "mainWrite"])
        with open(self.paths["trustedMarker"]) as f:
            self.assertEqual(f.read(), "ok")

        # The cross-origin frame posted, through every way it has, and nothing ran.
        frame = [r for r in self.untrusted.reports if r.get("posted") == "frame"]
        self.assertEqual(len(frame), 1, self.untrusted.reports)
        self.assertEqual(frame[0]["messageHandlers"], "undefined")
        self.assertEqual(frame[0]["parentBlocked"], "SecurityError")
        self.assertTrue(os.path.exists(self.paths["sentinel"]))
        self.assertFalse(os.path.exists(self.paths["frameMarker"]))

        # A top-level page of an untrusted origin: nothing runs, no reply.
        self.trusted.wait_for(lambda r: any(x.get("reply", [None] * 3)[2] == "finalSentinel" for x in r),
                              what="the final trusted page's reply")
        self.assertTrue(os.path.exists(self.paths["finalSentinel"]))
        top = [r for r in self.untrusted.reports if r.get("posted") == "top"]
        self.assertEqual(len(top), 1, self.untrusted.reports)
        self.assertEqual(top[0]["messageHandlers"], "undefined")
        self.assertFalse(os.path.exists(self.paths["topMarker"]))

        self.assertEqual([r for r in self.untrusted.reports if "frameReply" in r or "topReply" in r], [])
        self.assertNotIn("objectEnvelope", self.replies())
        self.assertNotIn("otherChannel", self.replies())
        self.assertEqual(self.replies()["finalSentinel"], ["writeFile", {"result": None}, "finalSentinel"])

        refused = "vandrel: ignored a command: the origin %s is not trusted" % self.untrusted.origin
        self.assertIn(refused, self.client.stderr)

        # The trusted page's slow command ran, but its reply, which came while
        # the untrusted page was shown, was not handed to that page.
        with open(self.paths["slowFile"]) as f:
            self.assertEqual(f.read(), "slow content")
        self.assertNotIn("slowWrite", self.replies())
        self.assertIn("vandrel: dropped a reply: the origin %s is not trusted" % self.untrusted.origin,
                      self.client.stderr)
        self.assertIn("dropped a command message", self.client.stderr)

        # Theme reports from the cross-origin frame and the untrusted page changed nothing.
        self.assertNotIn("theme: dark", self.client.stderr)
        settings = os.path.join(self.home.settings_dir, "settings.json")
        with open(settings) as f:
            self.assertNotEqual(json.load(f).get("vandrel.darkTheme"), True)
        self.assertNotIn(self.trusted.origin + " is not trusted", self.client.stderr)


if __name__ == "__main__":
    CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
