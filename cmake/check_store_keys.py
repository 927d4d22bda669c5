#!/usr/bin/env python3
"""The check that the profile store's keys are named, not spelled.

Every key and key prefix of the profile store is defined once, in the store's key headers
(libs/messenger-store/include/messenger_store/*_keys.h), so that each reader and writer names
the same bytes. Scans the production C++ files of the messaging core, the desktop and the
components (apps/** and libs/**, but for tests/ and testing/ folders and the test tier's
programs) for calls of the store's key functions (get_blob, put_blob, keys_with_prefix, …) and
refuses a call whose key or prefix argument holds a string literal: `get_blob(db, "x")`,
`get_text(db, "x:" + id)`, `read_blob(db, a ? "x" : "y")`. A key made by a helper with a literal
of its own, or held in a variable first, is not seen here. Prints one line per problem and exits
1 when there is any.
"""

import argparse
import os
import re
import sys

# Each function with the 0-based positions of its key or prefix arguments.
KEY_ARGUMENTS = {
    "get_blob": (1,),
    "read_blob": (1,),
    "get_text": (1,),
    "text_in": (1,),
    "put_blob": (1,),
    "delete_blob": (1,),
    "keys_with_prefix": (1,),
    "blobs_with_prefix": (1,),
    "delete_blobs_with_prefix": (1,),
    "put_bounded_value": (1, 2),
    "put_bounded_marker": (1, 2),
    "put_skip_marker": (1,),
}
ROOTS = ("apps", "libs")
# Folders of test code wherever they are, and the programs of the test tier.
TEST_FOLDERS = {"tests", "testing"}
TEST_PROGRAMS = ("apps/devnet", "apps/rehearsal")
KEY_HEADERS = re.compile(r"^libs/messenger-store/include/messenger_store/\w+_keys\.h$")
CALL = re.compile(r"(?<![\w.>:])(?:(?:messenger_store|store)::)?(" + "|".join(KEY_ARGUMENTS) +
                  r")\s*\(")


def code_only(text):
    """The text with comments blanked and every string literal kept as `"`, so that positions
    and lines stay where they were."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith('R"', i):
            delimiter = text[i + 2:text.find("(", i)]
            j = text.find(")" + delimiter + '"', i)
            j = n if j < 0 else j + len(delimiter) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:j]))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            # A character literal counts as none: only a string spells a key.
            out.append(('"' if c == '"' else " ") + " " * (min(j, n - 1) - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def arguments(code, start):
    """The arguments of the call whose opening parenthesis ends at `start`, or None when the
    call does not close."""
    depth, current, found = 0, [], []
    for i in range(start, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                found.append("".join(current))
                return found
            depth -= 1
        elif c == "," and depth == 0:
            found.append("".join(current))
            current = []
            continue
        current.append(c)
    return None


def problems_in(path, text):
    code = code_only(text)
    found = []
    for call in CALL.finditer(code):
        args = arguments(code, call.end())
        if args is None:
            continue
        line = code.count("\n", 0, call.start()) + 1
        for position in KEY_ARGUMENTS[call.group(1)]:
            if position < len(args) and '"' in args[position]:
                found.append(f"{path}:{line}: {call.group(1)} is given a key spelled in place; "
                             "name its constant from the store's key headers")
                break
    return found


def production_files(source):
    for root in ROOTS:
        for folder, subfolders, files in os.walk(os.path.join(source, root)):
            relative = os.path.relpath(folder, source).replace(os.sep, "/")
            subfolders[:] = [s for s in subfolders if s not in TEST_FOLDERS]
            if any(relative == p or relative.startswith(p + "/") for p in TEST_PROGRAMS):
                subfolders[:] = []
                continue
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    path = f"{relative}/{name}"
                    if not KEY_HEADERS.match(path):
                        yield path


def check(source):
    found = []
    for path in production_files(source):
        with open(os.path.join(source, path), encoding="utf-8") as file:
            found.extend(problems_in(path, file.read()))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    found = check(parser.parse_args().source)
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
