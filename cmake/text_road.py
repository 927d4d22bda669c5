#!/usr/bin/env python3
"""The road of a one-to-one text, from the page's Send to the relay, as docs/life-of-a-message.md
writes it out: a table of steps, each a file of the tree and a function in it, and the name by
which a function the road took earlier reaches that one. Run by the docs check
(cmake/check_docs.py, the test Docs.frontDoor).

Refuses
  - a step whose function is not defined in its file (a function renamed or moved, which the
    check of the document's paths alone would not see; a comment or a C++ literal that still
    holds the old name neither defines it nor reaches it),
  - a step whose name is used by none of the functions of the steps before it (a road that no
    longer holds together),
  - a count in the document other than the files and libraries the road crosses,
  - a road that crosses more files or libraries than FILES_CEILING and LIBRARIES_CEILING: it is
    not to grow, and is to shrink to FILES_AIM files in LIBRARIES_AIM libraries.
A file's library is the one whose CMake SOURCES list it, in the nearest folder that declares one
(for a header or a page script, the folder's first production library). Run alone, prints the
road's files and libraries.
"""

import argparse
import os
import re
import sys

LIFE = os.path.join("docs", "life-of-a-message.md")
HEADING = "### The road, step by step"
COUNT = re.compile(r"crosses \*\*(\d+) files in (\d+) libraries\*\*")
# Today's road: it is not to grow, and is to shrink to the aims.
FILES_CEILING = 40
LIBRARIES_CEILING = 15
FILES_AIM = 40
LIBRARIES_AIM = 15

CODE_SUFFIXES = (".h", ".cpp", ".js")
LIBRARY = re.compile(r"\b(tavrin_library|add_executable)\(\s*(\w+)(\s+TESTING)?([^)]*)\)")
# What may stand between a function's closing parenthesis and its body.
QUALIFIERS = re.compile(r"\s*(?:(?:const|noexcept|override|final|mutable)\b\s*|->\s*[\w:<>,\s*&]+?"
                        r"(?=\{)|)*")


def code_only(text, path):
    """The text of `path` as the compiler reads it: comments blanked, and in C++ the contents of
    string and character literals too, so that a name left in a comment or a message neither
    defines a function nor reaches one. A JavaScript string stays: a page's call names its
    command in one. Other files are read whole."""
    if not path.endswith(CODE_SUFFIXES):
        return text
    cpp = not path.endswith(".js")
    quotes = "\"'" if cpp else "\"'`"
    out, index, size = [], 0, len(text)
    while index < size:
        char = text[index]
        if text.startswith("//", index):
            end = text.find("\n", index)
            index = size if end < 0 else end
        elif text.startswith("/*", index):
            end = text.find("*/", index + 2)
            out.append(" ")
            index = size if end < 0 else end + 2
        elif char in quotes and not (char == "'" and index and text[index - 1].isalnum()):
            # A quote after a letter or digit is C++'s digit separator (1'000), not a literal.
            end = index + 1
            while end < size and text[end] != char and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            out.append(char + char if cpp else text[index:end + 1])
            index = end + 1
        else:
            out.append(char)
            index += 1
    return "".join(out)


def read_road(text):
    """The steps of the road section ((file, function, reached by) in their order) and the
    counts the document gives, or None where it gives none."""
    start = text.find(HEADING)
    if start < 0:
        return [], None
    section = text[start + len(HEADING):]
    following = re.search(r"^#{1,3} ", section, re.MULTILINE)
    section = section[:following.start()] if following else section
    steps = []
    for line in section.splitlines():
        cells = [cell.strip().strip("`").strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) == 4 and cells[0].isdigit():
            steps.append((cells[1], cells[2], cells[3]))
    counted = COUNT.search(section)
    return steps, (int(counted.group(1)), int(counted.group(2))) if counted else None


def closing(text, opening, pair="()"):
    """The index of the bracket that closes the one at `opening`, or None."""
    depth = 0
    for index in range(opening, len(text)):
        if text[index] == pair[0]:
            depth += 1
        elif text[index] == pair[1]:
            depth -= 1
            if depth == 0:
                return index
    return None


def block_from(text, start):
    """The braces' block that opens first at or after `start`, or "" when there is none."""
    opening = text.find("{", start)
    end = closing(text, opening, "{}") if opening >= 0 else None
    return text[opening:end + 1] if end is not None else ""


def definitions(text, path, name):
    """The bodies of what the file `path` (its text `text`) defines as `name`: each function of
    that name with its body (a pure virtual one, the interface's declaration, with an empty
    one), a JavaScript function or arrow function, a constant with its initializer; in a file
    that is not code, the whole text when the name is in it as a word."""
    word = re.escape(name)
    if not path.endswith(CODE_SUFFIXES):
        return [text] if re.search(rf"\b{word}\b", text) else []
    bodies = []
    if path.endswith(".js"):
        for found in re.finditer(rf"\bfunction\s+{word}\b|\b{word}\s*[=:]\s*(?:async\s*)?"
                                 rf"(?:\([^)]*\)|\w+)\s*=>", text):
            bodies.append(block_from(text, found.end()) or text[found.end():].split("\n", 1)[0])
    for found in re.finditer(rf"(?<![\w.>]){word}\s*\(", text):
        if not path.endswith(".js") and called_in_an_expression(text, found.start()):
            continue
        close = closing(text, found.end() - 1)
        if close is None:
            continue
        rest = text[close + 1:]
        after = QUALIFIERS.match(rest).end()
        if rest[after:after + 1] == "{" or re.match(r":(?!:)", rest[after:]):
            bodies.append(block_from(rest, after))
        elif re.match(r"\s*=\s*0\s*;", rest):
            bodies.append("")
    for found in re.finditer(rf"\b(?:constexpr|const)\b[^;=(]*?\b{word}\s*(?:\[\])?\s*=\s*\{{",
                             text):
        bodies.append(block_from(text, found.end() - 1))
    return bodies


def called_in_an_expression(text, start):
    """Whether the C++ name at `start` (past the classes that qualify it) follows what only an
    expression has before a call: an operator, an open bracket or a comma, `return` or `throw`."""
    before = re.sub(r"(?:\w+\s*::\s*)+$", "", text[:start]).rstrip()
    return bool(re.search(r"(?:[?=(,!|+\-/%^[]|\breturn|\bco_return|\bthrow)$", before))


def library_of(root, path, cache):
    """The library the file `path` belongs to, or None outside every library."""
    folder = os.path.dirname(path)
    while folder:
        cmake = os.path.join(root, folder, "CMakeLists.txt")
        if cmake not in cache:
            try:
                with open(cmake, encoding="utf-8") as f:
                    cache[cmake] = LIBRARY.findall(f.read())
            except OSError:
                cache[cmake] = []
        # Libraries before programs: a folder's tools do not hold its sources.
        libraries = sorted(((name, words.split(), kind != "tavrin_library")
                            for kind, name, testing, words in cache[cmake] if not testing),
                           key=lambda library: library[2])
        relative = os.path.relpath(path, folder).replace(os.sep, "/")
        for name, words, _ in libraries:
            if relative in words:
                return name
        if libraries:
            return libraries[0][0]
        folder = os.path.dirname(folder)
    return None


def measure(root, steps):
    """The problems of the road's steps, and the files and libraries it crosses."""
    problems = []
    texts = {}
    bodies = []  # the bodies of the functions of the steps so far
    files, libraries, cache = [], [], {}
    for number, (path, name, reached_by) in enumerate(steps, 1):
        where = f"{LIFE}: the road's step {number}"
        if path not in texts:
            try:
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    texts[path] = f.read()
            except (OSError, UnicodeDecodeError):
                problems.append(f"{where}: {path} cannot be read")
                continue
        defined = definitions(code_only(texts[path], path), path, name)
        if not defined:
            problems.append(f"{where}: {path} does not define {name}; write the road's steps "
                            "as the code takes them now")
        if number > 1 and not any(re.search(rf"(?<!\w){re.escape(reached_by)}", body)
                                  for body in bodies):
            problems.append(f"{where}: no function of the steps before it reaches {name} as "
                            f"{reached_by}")
        bodies += defined
        if path not in files:
            files.append(path)
            library = library_of(root, path, cache)
            if library and library not in libraries:
                libraries.append(library)
    return problems, files, libraries


def check(root, text):
    """The problems of the road the document `text` writes out, and the files and libraries it
    crosses."""
    steps, counted = read_road(text)
    if not steps:
        return [f"{LIFE}: no table of the road's steps under \"{HEADING}\""], [], []
    problems, files, libraries = measure(root, steps)
    crossed = (len(files), len(libraries))
    if counted != crossed:
        problems.append(f"{LIFE}: the road crosses **{crossed[0]} files in {crossed[1]} "
                        f"libraries**, which the document is to say")
    if crossed[0] > FILES_CEILING or crossed[1] > LIBRARIES_CEILING:
        problems.append(f"{LIFE}: the road crosses {crossed[0]} files in {crossed[1]} libraries, "
                        f"more than the {FILES_CEILING} files in {LIBRARIES_CEILING} libraries "
                        f"it crossed (the ceilings in cmake/text_road.py); it is to shrink to "
                        f"{FILES_AIM} files in {LIBRARIES_AIM} libraries, so where a step has to "
                        "be added raise them in the same commit and say why")
    return problems, files, libraries


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the source tree's root")
    arguments = parser.parse_args()
    with open(os.path.join(arguments.source, LIFE), encoding="utf-8") as f:
        problems, files, libraries = check(arguments.source, f.read())
    for problem in problems:
        print(problem)
    print(f"{len(files)} files in {len(libraries)} libraries (ceiling {FILES_CEILING} in "
          f"{LIBRARIES_CEILING}, aim {FILES_AIM} in {LIBRARIES_AIM}):")
    cache = {}
    for path in files:
        print(f"  {path}  [{library_of(arguments.source, path, cache)}]")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
