#!/usr/bin/env python3
"""Tests of the check of the front door and the documents behind it (check_docs.py), each on a
small tree of its own; Docs.frontDoor runs the check on the source tree."""

import atexit
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402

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
"""

SOURCES = ["apps/ui/composer.js", "apps/core/send.cpp"]


def tree(readme=README, life=LIFE, sources=SOURCES):
    root = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, root, True)
    os.makedirs(os.path.join(root, "docs"))
    for path, text in [("README.md", readme), ("docs/life-of-a-message.md", life)]:
        if text is not None:
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
    for path in sources:
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        open(os.path.join(root, path), "w").close()
    return root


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
            ("a file that moved", SOURCES[1:], "names apps/ui/composer.js"),
            ("a folder that is gone", [], "names apps/core/send.cpp"),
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
