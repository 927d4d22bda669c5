#!/usr/bin/env python3
"""Tests of the direction check (check_tiers.py): on a small fixture of three tiers, and on the
tree's own graph and table when --graph and --tiers name them (the test Tiers.check)."""

import argparse
import os
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_tiers  # noqa: E402

TABLE = """
tier low
lib/low
tier high       # a comment
lib/high
tier test
TESTING
"""

# base <- net <- app, and a fixture that links the app.
GRAPH = """
base lib/low library
net lib/low library base
app lib/high library net base
fake lib/high/testing test-library app
"""


def problems(graph_text, table_text=TABLE, allowances=""):
    return check_tiers.check(check_tiers.read_graph(graph_text),
                             check_tiers.read_table(table_text + allowances))


def linking(graph_text, name, *links):
    """The graph with `name` linking `links` as well."""
    return "\n".join(line + "".join(" " + l for l in links) if line.split()[:1] == [name] else line
                     for line in graph_text.splitlines())


class FixtureGraph(unittest.TestCase):
    def test_links_downwards_and_within_a_tier_pass(self):
        self.assertEqual(problems(GRAPH), [])
        # A program links downwards too; a test program may link anything.
        self.assertEqual(problems(GRAPH + "tool lib/high program app\n"
                                  "tests lib/low/tests test-program fake app base\n"), [])

    def test_refusals(self):
        cases = [
            ("an upward link", linking(GRAPH, "base", "app"),
             ["cycle: app -> base -> app",
              "upward link: base (low, lib/low) links app (high, lib/high)"]),
            ("a circle within one tier", linking(GRAPH, "base", "net"),
             ["cycle: base -> net -> base"]),
            ("a library linking itself", linking(GRAPH, "net", "net"), ["cycle: net -> net"]),
            ("a library linking test code", linking(GRAPH, "app", "fake"),
             ["cycle: app -> fake -> app",
              "upward link: app (high, lib/high) links fake (test code, test, lib/high/testing)"]),
            ("a program linking upwards", GRAPH + "tool lib/low program app\n",
             ["upward link: tool (low, lib/low) links app (high, lib/high)"]),
            ("a library in a folder without a tier", GRAPH + "tool other library base\n",
             ["tool (other): its folder has no tier in the table"]),
            ("a testing folder's library built as production code",
             GRAPH.replace("fake lib/high/testing test-library", "fake lib/high/testing library"),
             ["fake (lib/high/testing): a library of a testing folder not marked TESTING"]),
        ]
        for what, graph, expected in cases:
            with self.subTest(what):
                self.assertEqual(problems(graph), expected)

    def test_a_folder_line_holding_no_library_is_refused(self):
        self.assertEqual(problems(GRAPH, TABLE + "lib/gone\n"),
                         ["tier table: folder lib/gone holds no library or program"])

    def test_the_longest_folder_decides(self):
        table = TABLE.replace("tier high", "tier high\nlib/low/upper")
        graph = GRAPH + "upper lib/low/upper/x library base\n"
        self.assertEqual(problems(graph, table), [])
        self.assertEqual(problems(linking(graph, "net", "upper"), table),
                         ["upward link: net (low, lib/low) links upper (high, lib/low/upper/x)"])

    def test_an_allowed_circle_passes_as_it_stands_and_nothing_more(self):
        circle = linking(GRAPH, "base", "app")  # app -> net -> base -> app
        allowance = "allow cycle known: app net base\n"
        self.assertEqual(problems(circle, allowances=allowance), [])
        # The ring's own links may go upward; another upward link may not, nor another circle
        # among the ring's libraries or through its closing link.
        self.assertEqual(problems(linking(circle, "net", "app"), allowances=allowance),
                         ["cycle: app -> net -> app",
                          "upward link: net (low, lib/low) links app (high, lib/high)"])
        wider = linking(circle, "app", "tool") + "\ntool lib/high library base\n"
        self.assertEqual(problems(wider, allowances=allowance),
                         ["allowance known: its circle now also takes in tool"])
        self.assertEqual(problems(GRAPH, allowances=allowance),
                         ["allowance known: the graph no longer has this cycle; delete the allowance"])

    def test_an_allowed_upward_link_passes_until_it_is_mended(self):
        allowance = "allow upward net -> app\n"
        self.assertEqual(problems(linking(GRAPH, "net", "app").replace("app lib/high library net",
                                                                        "app lib/high library"),
                                  allowances=allowance), [])
        self.assertEqual(problems(GRAPH, allowances=allowance),
                         ["allowance upward net -> app: no such upward link any more; "
                          "delete the allowance"])

    def test_unreadable_tables(self):
        for text in ["lib/low\n", "tier a\ntier a\n", "tier a\nx\nx\n", "tier a\nTESTING\nTESTING\n",
                     "tier a\nallow upward a b\n", "tier a\nallow cycle: a b\n", "tier a b\n"]:
            with self.subTest(text):
                with self.assertRaises(check_tiers.TableError):
                    check_tiers.read_table(text)


class TreeGraph(unittest.TestCase):
    """The tree's graph passes; a link added upwards, or one closing a new circle, is refused."""
    paths = None

    def setUp(self):
        if not self.paths:
            self.skipTest("no --graph and --tiers given")
        with open(self.paths.graph, encoding="utf-8") as f:
            self.graph_text = f.read()
        with open(self.paths.tiers, encoding="utf-8") as f:
            self.table_text = f.read()
        self.graph = check_tiers.read_graph(self.graph_text)
        self.table = check_tiers.read_table(self.table_text)

    def tier(self, name):
        return self.table.folders[check_tiers.placing_folder(self.graph[name].folder, self.table)]

    def test_the_tree_passes(self):
        self.assertEqual(check_tiers.check(self.graph, self.table), [])

    def test_a_platform_library_linking_the_worker_is_refused(self):
        low = next(l.name for l in self.graph.values()
                   if l.kind == "library" and self.tier(l.name) == self.table.tiers[0] and not l.links)
        found = problems(linking(self.graph_text, low, "messenger_app_worker"), self.table_text)
        self.assertIn(f"upward link: {low} ", "\n".join(found))

    def test_the_relay_api_asking_the_chain_is_refused(self):
        for library, linked in [("messenger_relay_server", "messenger_gateway_client"),
                                ("messenger_relay_server", "messenger_relay_chain"),
                                ("messenger_relay_state", "messenger_relay_chain")]:
            found = problems(linking(self.graph_text, library, linked), self.table_text)
            self.assertIn(f"upward link: {library} (relay-api, libs/", "\n".join(found))
            self.assertIn(f"links {linked} (chain-clients, libs/", "\n".join(found))

    def test_a_link_back_within_a_tier_is_refused_as_a_circle(self):
        upper, lower = next((l.name, linked) for l in self.graph.values() if l.kind == "library"
                            for linked in l.links
                            if not self.graph[linked].testing and self.tier(linked) == self.tier(l.name))
        found = problems(linking(self.graph_text, lower, upper), self.table_text)
        self.assertTrue(any(p.startswith("cycle: ") and upper in p and lower in p for p in found),
                        found)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--graph")
    parser.add_argument("--tiers")
    known, rest = parser.parse_known_args()
    if known.graph and known.tiers:
        TreeGraph.paths = known
    unittest.main(argv=[sys.argv[0]] + rest)
