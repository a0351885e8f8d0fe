#!/usr/bin/env python3
"""vandrel_bridge end to end: one reply line per envelope as commands finish,
nothing for an undecodable line, exit 0 once input has ended and all answered."""
import subprocess
import sys
import unittest

RUNNER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/vandrel_bridge"


def run(lines, timeout=60):
    text = "".join(line + "\n" for line in lines)
    done = subprocess.run([RUNNER], input=text.encode(), capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode().splitlines()


class RunnerTest(unittest.TestCase):
    def test_each_envelope_gets_one_reply_line(self):
        code, out, err = run([
            '{"command":"noSuch","id":1,"arguments":[]}',
            'this is not json',
            '',
            '{"command":"noSuch","id":"two\'s","arguments":[]}\r',
            '[1,2,3]',
        ])
        self.assertEqual(code, 0)
        self.assertEqual(sorted(out), sorted([
            "window.flutterCallback('noSuch', {\"error\":\"Unsupported operation: Unknown command: noSuch\"}, '1');",
            "window.flutterCallback('noSuch', {\"error\":\"Unsupported operation: Unknown command: noSuch\"}, 'two\\'s');",
        ]))
        self.assertEqual(len(err), 2, err)
        self.assertTrue(all(line.startswith("vandrel_bridge: no reply:") for line in err), err)

    def test_empty_input_exits_at_once(self):
        code, out, err = run([])
        self.assertEqual((code, out, err), (0, [], []))

    def test_many_envelopes_all_answered(self):
        lines = ['{"command":"noSuch","id":%d,"arguments":[]}' % i for i in range(2000)]
        code, out, _ = run(lines)
        self.assertEqual(code, 0)
        ids = sorted(int(line.rsplit(", '", 1)[1][:-3]) for line in out)
        self.assertEqual(ids, list(range(2000)))


if __name__ == "__main__":
    unittest.main()
