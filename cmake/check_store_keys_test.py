#!/usr/bin/env python3
"""Tests of the check that the profile store's keys are named (check_store_keys.py): on small
fixtures, and on the tree itself when --source names it (the test Face.storeKeysCheck)."""

import argparse
import os
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_store_keys  # noqa: E402
from check_face_test import tree  # noqa: E402


class Calls(unittest.TestCase):
    def test_keys_spelled_in_place_are_refused(self):
        cases = [
            'store::get_blob(db, "identity_seed");',
            'messenger_store::put_blob(db, "mb:" + id, value);',
            'get_text(db, std::string("calias:").append(id));',
            'messenger_store::read_blob(db, layer ? "reg_salt_private" : kOpenSaltKey);',
            'store::put_bounded_value(db, kPrefix, "prefix:" + id, value, 16);',
            'store::delete_blobs_with_prefix(\n    db,\n    "group_");',
            'store::text_in(values, R"(read:)" + id);',
        ]
        for code in cases:
            with self.subTest(code=code):
                self.assertEqual(len(check_store_keys.problems_in("a.cpp", code)), 1)

    def test_named_keys_and_literals_elsewhere_pass(self):
        cases = [
            "store::get_blob(db, store::kIdentitySeedKey);",
            "store::put_blob(db, store::contact_mailbox_key(id), base::as_bytes(\"text\"));",
            "store::put_bounded_marker(db, kPrefix, key, 16);",
            "messenger_store::get_text(db, key_of(kAliasPrefix, id)); // get_text(db, \"x\")",
            "/* put_blob(db, \"x\", v) */ json.get_text_of(db, \"x\");",
            "object.get_blob(db, \"x\");  // a member of another type",
            "json::get_text(object, \"x\");  // a function of another namespace",
            "store::put_blob(db, key, base::as_bytes(\"1\"));",
            "store::put_blob(db, key, {'a', 'b'});",
        ]
        for code in cases:
            with self.subTest(code=code):
                self.assertEqual(check_store_keys.problems_in("a.cpp", code), [])

    def test_the_line_of_the_call_is_named(self):
        found = check_store_keys.problems_in("a.cpp", "// one\n\nstore::get_blob(db, \"x\");\n")
        self.assertEqual(len(found), 1)
        self.assertTrue(found[0].startswith("a.cpp:3: get_blob"), found[0])


class Files(unittest.TestCase):
    def test_only_production_code_outside_the_key_headers_is_read(self):
        spelled = 'void f() { store::get_blob(db, "x"); }\n'
        files = {
            "apps/messenger/sessions/x/src/x.cpp": spelled,
            "libs/messenger-store/src/wipe.cpp": spelled,
            "apps/messenger/sessions/x/tests/x_test.cpp": spelled,
            "apps/messenger/sessions/x/testing/src/fixture.cpp": spelled,
            "apps/rehearsal/src/client.cpp": spelled,
            "libs/messenger-store/include/messenger_store/contact_keys.h": spelled,
            "tests/e2e/x_test.cpp": spelled,
        }
        with tree(files) as root:
            found = check_store_keys.check(root)
        self.assertEqual([line.split(":")[0] for line in found],
                         ["apps/messenger/sessions/x/src/x.cpp",
                          "libs/messenger-store/src/wipe.cpp"])


class TreeKeys(unittest.TestCase):
    source = None

    def test_the_tree_names_every_key(self):
        if not self.source:
            self.skipTest("no --source")
        self.assertEqual(check_store_keys.check(self.source), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source")
    known, rest = parser.parse_known_args()
    TreeKeys.source = known.source
    unittest.main(argv=[sys.argv[0]] + rest)
