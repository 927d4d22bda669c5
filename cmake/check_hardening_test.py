#!/usr/bin/env python3
"""Tests of the hardening check (check_hardening.py) on small programs that the system's C
compiler builds here: hardened as the tree is, and each time with one protection left out."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_hardening  # noqa: E402

# A local array (stack protector), a copy of unknown length into it and a formatted print (both
# checked calls under _FORTIFY_SOURCE), and a frame larger than a page (stack clash probes).
PROGRAM = r"""
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
  char name[16];
  char page[8192];
  strcpy(name, argv[0]);
  snprintf(page, sizeof page, "%s", argv[argc - 1]);
  printf("%s %s\n", name, page);
  return 0;
}
"""

# Only copies of sizes the compiler cannot know, which stay unchecked under _FORTIFY_SOURCE too.
UNKNOWN_SIZES_ONLY = r"""
#include <stdlib.h>
#include <string.h>
int main(int argc, char** argv) {
  volatile char local[32];  /* for the stack protector */
  local[argc & 31] = 1;
  size_t n = strlen(argv[0]) + 1;
  char* copy = malloc(n);
  memcpy(copy, argv[0], n);
  int first = copy[argc - 1];
  free(copy);
  return first + local[argc & 31];
}
"""

HARDENED = ["-O2", "-g1", "-fPIE", "-pie", "-fstack-protector-strong", "-fstack-clash-protection",
            "-fcf-protection", "-D_FORTIFY_SOURCE=2", "-Wl,-z,relro", "-Wl,-z,now"]


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        for name, text in (("program.c", PROGRAM), ("copies.c", UNKNOWN_SIZES_ONLY)):
            with open(os.path.join(cls.dir.name, name), "w") as source:
                source.write(text)
        cls.checked_forms = check_hardening.checked_forms_in_libc("cc")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def build(self, *changes, source="program.c"):
        """The program built with `changes` after the hardened flags, in the build directory."""
        path = os.path.join(self.dir.name, "program-%d" % len(os.listdir(self.dir.name)))
        subprocess.run(["cc", *HARDENED, *changes, source, "-o", path], cwd=self.dir.name,
                       check=True)
        return path

    def problems(self, *changes, fortify=True, build_dir=None, source="program.c"):
        text, error = check_hardening.readelf(self.build(*changes, source=source))
        self.assertIsNone(error)
        return check_hardening.problems_of(text, build_dir or self.dir.name, fortify,
                                           self.checked_forms)

    def test_a_hardened_program_passes(self):
        self.assertEqual(self.problems(), [])

    def test_each_missing_protection_is_named(self):
        cases = [
            (["-fno-PIE", "-no-pie"], "not position-independent (PIE)"),
            (["-Wl,-z,norelro"], "no read-only relocations (RELRO)"),
            (["-Wl,-z,lazy"], "relocations not bound at load (BIND_NOW)"),
            (["-fno-stack-protector"], "no stack protector (__stack_chk_fail is never called)"),
            (["-U_FORTIFY_SOURCE"], "no checked libc calls (_FORTIFY_SOURCE): only printf, "
             "snprintf, strcpy"),
            (["-fno-stack-clash-protection"],
             "1 of its 1 compile units built without -fstack-clash-protection (program.c)"),
            (["-fcf-protection=none"],
             "1 of its 1 compile units built without -fcf-protection (program.c)"),
            (["-fstack-protector"],
             "1 of its 1 compile units built without -fstack-protector-strong (program.c)"),
        ]
        for changes, problem in cases:
            with self.subTest(changes=changes):
                self.assertIn(problem, self.problems(*changes))

    def test_units_of_other_builds_and_without_debug_information_are_not_judged(self):
        self.assertEqual(self.problems("-g0", "-fcf-protection=none"), [])
        self.assertEqual(self.problems("-fcf-protection=none", build_dir="/elsewhere"), [])

    def test_checked_calls_are_asked_for_only_where_the_compiler_could_check(self):
        self.assertEqual(self.problems("-U_FORTIFY_SOURCE", fortify=False), [])
        self.assertEqual(self.problems("-U_FORTIFY_SOURCE", source="copies.c"), [])


if __name__ == "__main__":
    unittest.main()
