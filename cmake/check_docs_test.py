#!/usr/bin/env python3
"""Tests of the check of the front door and the documents behind it (check_docs.py), each on a
small tree of its own; Docs.frontDoor runs the check on the source tree."""

import atexit
import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402
import text_road  # noqa: E402

README = """# Tavrin

Tavrin is a messenger.

- **Tavrin**: the everyday identity.
- **Vazovo**: the onion-only one.

## Quick start

```
make run
make test
```

1. `make devnet` in a terminal.
2. `make devnet-run`: Anna's window.
3. `PERSON=boris make devnet-run`: Boris's window.
4. They write. See [the road](docs/life-of-a-message.md#sending).

## Configuration
"""

LIFE = """# The life of a message

## Sending

The composer (`apps/ui/composer.js`) hands it to `apps/core/send.cpp`, in [its folder](../apps/core),
which writes `messenger.db` and `outgoing-staging/` and runs `send_message`.

### The road, step by step

It crosses **3 files in 2 libraries**.

| step | file | function | reached by |
|---|---|---|---|
| 1 | `apps/ui/composer.js` | `send` | the Send button |
| 2 | `apps/core/send.cpp` | `send_message` | `backend.sendMessage` |
| 3 | `apps/core/include/core/post.h` | `post` | `post(` |

## On the relay
"""

SOURCES = {
    "apps/ui/composer.js": "async function send(text) {\n  await backend.sendMessage(text);\n}\n",
    "apps/core/send.cpp": "void send_message(std::string_view text) {\n  post(text);\n}\n",
    "apps/core/include/core/post.h": "inline void post(std::string_view text) noexcept {}\n",
    "apps/ui/CMakeLists.txt": "add_executable(bundler tools/bundle.cpp)\n"
                              "tavrin_library(ui SOURCES page.cpp)\n",
    "apps/core/CMakeLists.txt": "tavrin_library(core_testing TESTING SOURCES fake.cpp)\n"
                                "tavrin_library(core SOURCES send.cpp)\n",
}


def tree(readme=README, life=LIFE, sources=SOURCES):
    root = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, root, True)
    os.makedirs(os.path.join(root, "docs"))
    for path, text in [("README.md", readme), ("docs/life-of-a-message.md", life)]:
        if text is not None:
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
    for path, text in sources.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)
    return root


def without(*paths):
    return {path: text for path, text in SOURCES.items() if path not in paths}


class FrontDoor(unittest.TestCase):
    def test_the_fixture_passes(self):
        self.assertEqual(check_docs.check(tree()), [])

    def test_refusals(self):
        padding = "\n".join(["filler"] * 60)
        cases = [
            ("too long", README + "\n" * 300, "more than 300"),
            ("no title", README.replace("# Tavrin\n", "# Messenger\n"), "title"),
            ("no paragraph saying what it is", README.replace("Tavrin is a", "It is a"),
             "what Tavrin is"),
            ("no identity kinds", README.replace("Vazovo", "Onion"), "identity kinds"),
            ("Quick start after line 60", README.replace("## Quick start", padding + "\n## Quick start"),
             "no \"## Quick start\""),
            ("no make run", README.replace("make run\n", ""), "`make run`"),
            ("no make test", README.replace("make test\n", ""), "`make test`"),
            ("second window not a numbered step",
             README.replace("3. `PERSON=boris", "And `PERSON=boris"), "`PERSON=boris make devnet-run`"),
            ("devnet not a step", README.replace("1. `make devnet` in", "`make devnet` in"),
             "`make devnet`"),
        ]
        for what, readme, expected in cases:
            with self.subTest(what):
                problems = check_docs.check(tree(readme=readme))
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_steps_past_line_60_do_not_count(self):
        late = README.replace("1. `make devnet`", "\n".join(["x"] * 50) + "\n1. `make devnet`")
        problems = check_docs.check(tree(readme=late))
        self.assertTrue(any("`PERSON=boris make devnet-run`" in p for p in problems), problems)


class LifeOfAMessage(unittest.TestCase):
    def test_refusals(self):
        cases = [
            ("a file that moved", without("apps/ui/composer.js"), "names apps/ui/composer.js"),
            ("a folder that is gone",
             without("apps/core/send.cpp", "apps/core/include/core/post.h"),
             "names apps/core/send.cpp"),
            ("a mistyped first folder",
             SOURCES, "names app/core/send.cpp", LIFE.replace("`apps/core/send.cpp`", "`app/core/send.cpp`")),
            ("no document", SOURCES, "does not exist", None),
        ]
        for what, sources, expected, *life in cases:
            with self.subTest(what):
                problems = check_docs.check(tree(sources=sources, life=life[0] if life else LIFE))
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_names_that_are_not_repository_paths_pass(self):
        # Stored files, profile folders, functions and placeholders are not files of the tree.
        life = LIFE + "`<state root>/profiles/<id>/`, `attachments/`, `chat_messages`, `a.tavm`\n"
        self.assertEqual(check_docs.check(tree(life=life)), [])


class TextRoad(unittest.TestCase):
    SEND = "apps/core/send.cpp"

    def test_refusals(self):
        renamed = dict(SOURCES, **{self.SEND: SOURCES[self.SEND].replace("send_message", "send")})
        unlinked = dict(SOURCES, **{self.SEND: SOURCES[self.SEND].replace("post(", "push(")})
        called_only = dict(SOURCES, **{self.SEND: "void f() { send_message(text); }\n"})
        off_the_road = dict(SOURCES, **{self.SEND: "void send_message(std::string_view t) {}\n"
                                                   "void resend() { post(t); }\n"})
        # What the compiler does not read: a call left in a comment or a message, and an old
        # definition kept in a comment beside the renamed one.
        commented = dict(SOURCES, **{self.SEND: "void send_message(std::string_view text) {\n"
                                                "  // post(text);\n  log(\"post(\");\n}\n"})
        defined_in_a_comment = dict(SOURCES, **{
            self.SEND: "/* void send_message(std::string_view text) { post(text); } */\n"
                       "void send_text(std::string_view text) {\n  post(text);\n}\n"})
        cases = [
            ("a renamed function", renamed, LIFE,
             ["docs/life-of-a-message.md: the road's step 2: apps/core/send.cpp does not define "
              "send_message; write the road's steps as the code takes them now",
              "docs/life-of-a-message.md: the road's step 3: no function of the steps before it "
              "reaches post as post("]),
            ("a function only called, not defined there", called_only, LIFE,
             ["docs/life-of-a-message.md: the road's step 2: apps/core/send.cpp does not define "
              "send_message; write the road's steps as the code takes them now",
              "docs/life-of-a-message.md: the road's step 3: no function of the steps before it "
              "reaches post as post("]),
            ("a step no earlier function reaches", unlinked, LIFE,
             ["docs/life-of-a-message.md: the road's step 3: no function of the steps before it "
              "reaches post as post("]),
            ("a step reached only from a function off the road", off_the_road, LIFE,
             ["docs/life-of-a-message.md: the road's step 3: no function of the steps before it "
              "reaches post as post("]),
            ("a call only in a comment or a string", commented, LIFE,
             ["docs/life-of-a-message.md: the road's step 3: no function of the steps before it "
              "reaches post as post("]),
            ("a definition only in a comment", defined_in_a_comment, LIFE,
             ["docs/life-of-a-message.md: the road's step 2: apps/core/send.cpp does not define "
              "send_message; write the road's steps as the code takes them now",
              "docs/life-of-a-message.md: the road's step 3: no function of the steps before it "
              "reaches post as post("]),
            ("a count that is not the road's", SOURCES, LIFE.replace("**3 files", "**2 files"),
             ["docs/life-of-a-message.md: the road crosses **3 files in 2 libraries**, which "
              "the document is to say"]),
            ("no road", SOURCES, LIFE.replace("### The road, step by step", "### The road"),
             ["docs/life-of-a-message.md: no table of the road's steps under \"### The road, "
              "step by step\""]),
        ]
        for what, sources, life, expected in cases:
            with self.subTest(what):
                root = tree(life=life, sources=sources)
                self.assertEqual(text_road.check(root, life)[0], expected)

    def test_a_road_that_grows_is_refused(self):
        root = tree()
        with mock.patch.multiple(text_road, FILES_CEILING=3, LIBRARIES_CEILING=1):
            problems, files, libraries = text_road.check(root, LIFE)
        self.assertEqual(libraries, ["ui", "core"])
        self.assertEqual(len(problems), 1)
        self.assertIn("crosses 3 files in 2 libraries, more than the 3 files in 1 libraries",
                      problems[0])

    def test_definitions_and_their_bodies(self):
        cases = [
            ("void Worker::send_msg(int a,\n                 int b) const {", "send_msg", True),
            ("Refusal send_msg(Worker& w) override {", "send_msg", True),
            ("virtual Refusal send_msg(Worker& w) = 0;", "send_msg", True),
            ("Loop::Loop(int a) : a_(a) {}", "Loop", True),
            ("auto f() -> std::vector<int> {", "f", True),
            ("  auto sent = send_msg(worker, (a + b));\n  if (x) {", "send_msg", False),
            ("return texts.send_msg(w) {", "send_msg", False),
            ("Result<Ok> send_msg(Worker& w);", "send_msg", False),
            ("int q = ok ? send_msg(w) : 0;", "send_msg", False),
            ("  return send_msg(w) : x;", "send_msg", False),
        ]
        for text, name, expected in cases:
            with self.subTest(text):
                self.assertEqual(bool(text_road.definitions(text, "a.cpp", name)), expected)
        for text, expected in [("export async function sendText() {", True),
                               ("const sendText = async (a, b) => a", True),
                               ("  sendText() {\n", True), ("sendText();", False)]:
            with self.subTest(text):
                self.assertEqual(bool(text_road.definitions(text, "a.js", "sendText")), expected)
        # The page names its commands in strings, which stay; a C++ digit separator opens none.
        self.assertEqual(text_road.code_only("call('send') // sent\n", "a.js"), "call('send') \n")
        self.assertEqual(text_road.code_only("f(1'000, \"a//b\", 'x'); // c", "a.cpp"),
                         "f(1'000, \"\", ''); ")
        self.assertTrue(text_road.definitions("send_message sync sendMessage", "a.txt",
                                              "send_message"))
        code = ("constexpr Row kRows[] = {\n  row(\"send\", &send),\n};\n"
                "int Loop::run() const {\n  if (a) { b(); }\n  return dispatch(job);\n}\n")
        self.assertEqual(text_road.definitions(code, "a.cpp", "kRows"),
                         ['{\n  row("send", &send),\n}'])
        self.assertEqual(text_road.definitions(code, "a.cpp", "run"),
                         ["{\n  if (a) { b(); }\n  return dispatch(job);\n}"])


class Links(unittest.TestCase):
    def test_refusals(self):
        cases = [
            ("a moved document", README.replace("life-of-a-message.md#", "road.md#"), "road.md"),
            ("a renamed heading", README.replace("#sending", "#receiving"), "a heading"),
        ]
        for what, readme, expected in cases:
            with self.subTest(what):
                problems = check_docs.check(tree(readme=readme))
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_headings_in_code_blocks_are_not_anchors(self):
        life = LIFE + "```\n# Receiving\n```\n"
        readme = README.replace("#sending", "#receiving")
        problems = check_docs.check(tree(readme=readme, life=life))
        self.assertTrue(any("a heading" in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
