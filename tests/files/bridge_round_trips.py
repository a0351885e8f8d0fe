#!/usr/bin/env python3
"""The file commands and the listing through the headless runner: envelopes in,
reply scripts out, compared byte for byte. The permission cases run the runner
as an unprivileged user (root ignores file permissions)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

RUNNER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/vandrel_bridge"
IS_ROOT = os.geteuid() == 0
NOBODY_UID, NOBODY_GID = 65534, 65534


def envelope(command, ident, *arguments):
    import json
    return json.dumps({"command": command, "id": ident, "arguments": list(arguments)})


def script(command, result_json, ident):
    return "window.flutterCallback('%s', %s, '%s');" % (command, result_json, ident)


def run_runner(runner, lines, env, unprivileged=False):
    argv = [runner]
    if unprivileged and IS_ROOT:
        argv = ["setpriv", "--reuid=%d" % NOBODY_UID, "--regid=%d" % NOBODY_GID, "--clear-groups"] + argv
    text = "".join(line + "\n" for line in lines)
    done = subprocess.run(argv, input=text.encode(), capture_output=True, timeout=60, env=env)
    if done.returncode != 0:
        raise AssertionError("runner failed: %r" % done.stderr)
    replies = {}
    for line in done.stdout.decode().splitlines():
        ident = line.rsplit(", '", 1)[1][:-3]
        replies[ident] = line
    return replies


class InTempFolder(unittest.TestCase):
    """A fresh folder that every user may enter, removed with all that the
    test put in it (and locked) afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vandrel-files-")
        os.chmod(self.dir, 0o755)
        self.env = dict(os.environ, TZ="UTC", HOME=self.dir)

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o755)
        shutil.rmtree(self.dir)


class RoundTrips(InTempFolder):

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def test_the_file_commands_reply_scripts(self):
        os.makedirs(self.path("Downloads"))
        os.makedirs(self.path("listed"))
        with open(self.path("listed", "hello.txt"), "wb") as f:
            f.write(b"hello")
        os.utime(self.path("listed", "hello.txt"), ns=(1700000000123456789, 1700000000123456789))
        with open(self.path("Report.PDF"), "wb") as f:
            f.write(b"%PDF")
        p = self.path
        cases = [
            (envelope("writeFile", "w1", "", "note.txt", "aGVsbG8=", False),
             script("writeFile", '{"result":null}', "w1")),
            (envelope("readFile", 2, p("listed", "hello.txt")), script("readFile", '{"result":"aGVsbG8="}', "2")),
            (envelope("readFile", 3, p("listed")), script("readFile", '{"error":"File does not exist"}', "3")),
            (envelope("fileExists", 7, p("listed")), script("fileExists", '{"result":true}', "7")),
            (envelope("fileExists", 8, p("nothing")), script("fileExists", '{"result":false}', "8")),
            (envelope("listFiles", "l1", p("listed"), True),
             script("listFiles", '{"result":[{"path":"hello.txt","isDirectory":false,'
                    '"modifiedDateTime":"2023-11-14T22:13:20.123","fileSize":5}]}', "l1")),
            (envelope("listFiles", "l2", p("Report.PDF"), False),
             script("listFiles", '{"error":"Path \'%s\' not found"}' % p("Report.PDF"), "l2")),
            (envelope("deleteFile", "d1", p("gone")),
             script("deleteFile", '{"result":"File or directory does not exist: %s"}' % p("gone"), "d1")),
            (envelope("copyFile", "c1", p("Report.PDF"), p("Report.PDF")),
             script("copyFile", '{"result":"Source \'%s\' and destination \'%s\' are the same"}'
                    % (p("Report.PDF"), p("Report.PDF")), "c1")),
            (envelope("writeFile", "w2", "", p("Report.PDF"), "eA==", True),
             script("writeFile", '{"error":"APPEND to an existing pdf file is supported only in the desktop client"}',
                    "w2")),
            (envelope("makeDir", "m1", p("made", "two", "levels")), script("makeDir", '{"result":null}', "m1")),
            (envelope("writeFile", "w3", "", p("nowhere", "x"), "eA=="),
             script("writeFile", '{"error":"Error writing file: Cannot open file, path = \'%s\' '
                    '(OS Error: No such file or directory, errno = 2)"}' % p("nowhere", "x"), "w3")),
        ]
        replies = run_runner(RUNNER, [c[0] for c in cases], self.env)
        for sent, expected in cases:
            ident = expected.rsplit(", '", 1)[1][:-3]
            self.assertEqual(replies.get(ident), expected, sent)
        with open(p("Downloads", "note.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")
        self.assertTrue(os.path.isdir(p("made", "two", "levels")))

    def test_moves_and_copies_then_a_listing_sees_them(self):
        with open(self.path("a.txt"), "wb") as f:
            f.write(b"A")
        lines = [envelope("copyFile", 1, self.path("a.txt"), self.path("b.txt"))]
        self.assertEqual(run_runner(RUNNER, lines, self.env)["1"], script("copyFile", '{"result":null}', "1"))
        lines = [envelope("moveFile", 2, self.path("b.txt"), self.path("c.txt"))]
        self.assertEqual(run_runner(RUNNER, lines, self.env)["2"], script("moveFile", '{"result":null}', "2"))
        lines = [envelope("listFiles", 3, self.dir, False)]
        reply = run_runner(RUNNER, lines, self.env)["3"]
        self.assertIn('"path":"a.txt"', reply)
        self.assertIn('"path":"c.txt"', reply)
        self.assertNotIn('"path":"b.txt"', reply)


class AsUnprivilegedUser(InTempFolder):
    """The runner runs as nobody (when the tests run as root) or as the
    current user; either way it may not read or change the locked parts."""

    def setUp(self):
        super().setUp()
        self.runner = os.path.join(self.dir, "vandrel_bridge")  # reachable whatever the checkout's folder allows
        shutil.copy(RUNNER, self.runner)
        self.work = os.path.join(self.dir, "work")  # the unprivileged user's own folder
        os.makedirs(self.work)
        self.env["HOME"] = self.work

    def give_away(self, *paths):
        """Hands the paths to the user the runner runs as."""
        if IS_ROOT:
            for path in paths:
                os.chown(path, NOBODY_UID, NOBODY_GID)

    def run_as_user(self, lines):
        return run_runner(self.runner, lines, self.env, unprivileged=True)

    def test_permission_failures(self):
        w = self.work
        tree = os.path.join(w, "tree")
        os.makedirs(os.path.join(tree, "open", "inner"))
        os.makedirs(os.path.join(tree, "locked"))
        with open(os.path.join(tree, "locked", "secret.txt"), "wb") as f:
            f.write(b"s")
        with open(os.path.join(w, "private.txt"), "wb") as f:
            f.write(b"p")
        os.chmod(os.path.join(w, "private.txt"), 0o000)
        os.chmod(os.path.join(tree, "locked"), 0o000)
        readonly = os.path.join(w, "readonly")
        os.makedirs(readonly)
        os.chmod(readonly, 0o555)

        victim = os.path.join(w, "victim")
        os.makedirs(os.path.join(victim, "keep"))
        with open(os.path.join(victim, "keep", "inner.txt"), "wb") as f:
            f.write(b"i")
        os.chmod(os.path.join(victim, "keep"), 0o555)
        self.give_away(w, tree, os.path.join(tree, "open"), os.path.join(tree, "open", "inner"), victim)

        locked = os.path.join(tree, "locked")
        denied = "(OS Error: Permission denied, errno = 13)"
        cases = [
            (envelope("listFiles", "l1", tree, True),
             script("listFiles", '{"error":"Directory listing failed, path = \'%s\' %s"}' % (locked, denied), "l1")),
            (envelope("listFiles", "l2", tree + "/", True),
             script("listFiles", '{"error":"Directory listing failed, path = \'%s\' %s"}' % (locked, denied), "l2")),
            (envelope("listFiles", "l3", locked, False),
             script("listFiles", '{"error":"Directory listing failed, path = \'%s\' %s"}' % (locked, denied), "l3")),
            (envelope("readFile", "r1", os.path.join(w, "private.txt")),
             script("readFile", '{"error":"Error reading file: Cannot open file, path = \'%s\' %s"}'
                    % (os.path.join(w, "private.txt"), denied), "r1")),
            (envelope("fileExists", "f1", os.path.join(locked, "secret.txt")), script("fileExists", '{"result":false}', "f1")),
            (envelope("writeFile", "w1", "", os.path.join(readonly, "x.txt"), "eA=="),
             script("writeFile", '{"error":"Error writing file: Cannot open file, path = \'%s\' %s"}'
                    % (os.path.join(readonly, "x.txt"), denied), "w1")),
            (envelope("makeDir", "m1", os.path.join(readonly, "a", "b")),
             script("makeDir", '{"result":"Error making dir: Cannot create directory, path = \'%s\' %s"}'
                    % (os.path.join(readonly, "a"), denied), "m1")),
            (envelope("deleteFile", "d1", victim),
             script("deleteFile", '{"result":"Error deleting file or directory: Cannot delete file, path = \'%s\' %s"}'
                    % (os.path.join(victim, "keep", "inner.txt"), denied), "d1")),
        ]
        replies = self.run_as_user([c[0] for c in cases] + [envelope("listFiles", "l4", tree, False)])
        for sent, expected in cases:
            ident = expected.rsplit(", '", 1)[1][:-3]
            self.assertEqual(replies.get(ident), expected, sent)
        # One level only: the locked folder is listed, not entered.
        self.assertIn('"path":"locked","isDirectory":true', replies["l4"])
        self.assertTrue(os.path.exists(os.path.join(victim, "keep", "inner.txt")))


if __name__ == "__main__":
    unittest.main()
