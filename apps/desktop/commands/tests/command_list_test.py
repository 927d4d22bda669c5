#!/usr/bin/env python3
"""command_list.py on small lists: what it refuses and why, what it writes from a good one, and
its check of written files against the list. Run with the tool's path as the argument."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else None

GOOD = """# a comment
[session]
lock             sync   lock!
unlock           async  unlock! password:0?null

[contacts]
block_contact    sync   blockContact contactId:0 block:1!bool
contact_token    sync   -
save_voice       async  saveVoice bytes:0!bytes kind:=\"ogg\"
"""


class CommandList(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_tool(self, text, *args):
        with open(self.path("command_list.txt"), "w", encoding="utf-8") as f:
            f.write(text)
        return subprocess.run([sys.executable, TOOL, "--list", self.path("command_list.txt"), *args],
                              capture_output=True, text=True)

    def outputs(self):
        return ["--header", self.path("command_list.h"), "--command-set", self.path("command_set.txt"),
                "--methods", self.path("methods.js"), "--adapter-fixture", self.path("adapter.txt")]

    def test_refuses_a_malformed_list_with_the_line_and_the_fault(self):
        cases = [
            ("a command outside a family", "lock sync lock!\n", ":1: a command before the first family"),
            ("an unknown family", "[sessions]\n", "no family is named 'sessions'"),
            ("a family twice", "[session]\nlock sync -\n[session]\n", ":3: the family session has two sections"),
            ("an unknown kind", "[session]\nlock blocking -\n", "'blocking' is not a kind"),
            ("no method column", "[session]\nlock sync\n", "expected a name, a kind and the methods"),
            ("a short name", "[session]\nlk sync -\n", "'lk' is not a command name"),
            ("a name past 39 bytes", "[session]\n" + "a" * 40 + " sync -\n", "is not a command name"),
            ("a capital in the name", "[session]\nLock sync -\n", "'Lock' is not a command name"),
            ("a name twice", "[session]\nlock sync -\n[contacts]\nlock sync -\n", ":4: lock is declared twice"),
            ("names out of order", "[session]\nunlock sync -\nlock sync -\n", "lock comes before unlock"),
            ("a method of two commands", "[session]\nlock sync close\nunlock sync close\n",
             "the method close is also lock's"),
            ("a bad method name", "[session]\nlock sync Lock\n", "'Lock' is not a method name"),
            ("an unreadable argument", "[session]\nlock sync lock password\n", "unreadable argument 'password'"),
            ("a default that is no JSON", "[session]\nlock sync lock password:0?nil\n", "holds no JSON value"),
            ("a constant that is no JSON", "[session]\nlock sync lock mode:={\n", "holds no JSON value"),
            ("a parameter past the seventh", "[session]\nlock sync lock a:7\n", "past the 7th"),
            ("a key twice", "[session]\nlock sync lock a:0 a:1\n", "lock sends a key twice"),
            ("an empty list", "# nothing\n", "declares no command"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                result = self.run_tool(text, *self.outputs())
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.path("methods.js")))

    def test_writes_the_command_set_the_methods_and_what_each_sends(self):
        result = self.run_tool(GOOD, *self.outputs())
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("command_set.txt")) as f:
            self.assertEqual(f.read(), "block_contact sync contacts\ncontact_token sync contacts\n"
                                       "lock sync session\nsave_voice async contacts\nunlock async session\n")
        with open(self.path("command_list.h")) as f:
            header = f.read()
        self.assertIn("kCommands = 5;", header)
        self.assertIn('{"save_voice", CommandKind::Async, Family::Contacts},', header)
        with open(self.path("methods.js")) as f:
            methods = f.read()
        self.assertIn('M("unlock", "unlock", ["password:0?null"], true),', methods)
        self.assertNotIn("contact_token", methods)
        with open(self.path("adapter.txt")) as f:
            sent = {line.split("\t")[0]: line.rstrip("\n").split("\t")[1:] for line in f}
        self.assertEqual(set(sent), {"blockContact", "lock", "saveVoice", "unlock"})
        rows = [
            ("blockContact", "-", {"contactId": "p1", "block": True}, {"block": False}),
            ("lock", "changing", {}, {}),
            ("saveVoice", "-", {"bytes": ["p", "1"], "kind": "ogg"}, {"bytes": [], "kind": "ogg"}),
            ("unlock", "changing", {"password": "p1"}, {"password": None}),
        ]
        for method, changing, given, none in rows:
            command, was_changing, was_given, was_none = sent[method]
            self.assertEqual((was_changing, json.loads(was_given), json.loads(was_none)),
                             (changing, given, none), method)

    def test_check_fails_on_a_written_file_edited_by_hand_or_missing(self):
        self.assertEqual(self.run_tool(GOOD, *self.outputs()).returncode, 0)
        self.assertEqual(self.run_tool(GOOD, "--check", *self.outputs()).returncode, 0)
        with open(self.path("methods.js"), "a") as f:
            f.write("// edited\n")
        result = self.run_tool(GOOD, "--check", *self.outputs())
        self.assertEqual(result.returncode, 1)
        self.assertIn("methods.js is not what the command list gives", result.stderr)
        self.assertNotIn("command_set.txt", result.stderr)
        os.remove(self.path("command_set.txt"))
        result = self.run_tool(GOOD, "--check", *self.outputs())
        self.assertIn("command_set.txt is not what the command list gives", result.stderr)
        # A list that moved on leaves the files stale until the build writes them again.
        self.assertEqual(self.run_tool(GOOD, *self.outputs()).returncode, 0)
        result = self.run_tool(GOOD.replace("contact_token    sync", "contact_token    async"), "--check",
                               *self.outputs())
        self.assertEqual(result.returncode, 1)
        self.assertIn("command_list.h is not what", result.stderr)


if __name__ == "__main__":
    unittest.main()
