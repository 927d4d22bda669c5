#!/usr/bin/env python3
"""The check of the front door and the documents behind it.

Refuses
  - a README.md longer than 300 lines;
  - a README.md whose first 60 lines do not hold what Tavrin is (the title, a paragraph beginning
    "Tavrin is", both identity kinds) followed by the Quick start with `make run`, `make test` and
    the two-person steps as numbered steps (`make devnet`, `make devnet-run`,
    `PERSON=boris make devnet-run`);
  - a repository path named in docs/life-of-a-message.md that does not exist: a name in
    backquotes or a link whose first folder is one of the repository's own, or one with a "/" and
    a source file's suffix;
  - a road of a text in docs/life-of-a-message.md that no longer holds: a function its file no
    longer defines, a step no earlier function reaches, a count of its files and libraries that is
    not the document's or that grew (cmake/text_road.py);
  - a relative link in README.md or docs/*.md to a file or heading that does not exist.
Prints one line per problem and exits 1 when there is any.
"""

import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import text_road  # noqa: E402

README = "README.md"
DOCS = "docs"
LIFE = os.path.join(DOCS, "life-of-a-message.md")
MAX_LINES = 300
FRONT_LINES = 60
SOURCE_SUFFIXES = (".h", ".cpp", ".js", ".mjs", ".css", ".html", ".json", ".txt", ".md", ".py",
                   ".cmake", ".sh", ".toml", ".service")
TWO_PERSON_STEPS = ("make devnet", "make devnet-run", "PERSON=boris make devnet-run")

CODE = re.compile(r"`([^`\n]+)`")
LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#+)\s+(.*?)\s*#*\s*$")
STEP = re.compile(r"^\s*\d+\.\s")


def front_door_problems(text):
    lines = text.splitlines()
    problems = []
    if len(lines) > MAX_LINES:
        problems.append(f"{README}: {len(lines)} lines, more than {MAX_LINES}")
    front = lines[:FRONT_LINES]
    if not front or front[0].strip() != "# Tavrin":
        problems.append(f"{README}: the first line is not the title \"# Tavrin\"")
    start = next((i for i, line in enumerate(front) if line.strip() == "## Quick start"), None)
    if start is None:
        problems.append(f"{README}: no \"## Quick start\" in the first {FRONT_LINES} lines")
        return problems
    intro, quick = "\n".join(front[:start]), front[start:]
    if not re.search(r"^Tavrin is\b", intro, re.MULTILINE):
        problems.append(f"{README}: no paragraph saying what Tavrin is before the Quick start")
    if "Vazovo" not in intro:
        problems.append(f"{README}: the identity kinds (Tavrin, Vazovo) are not named before the "
                        "Quick start")
    quick_text = "\n".join(quick)
    for command in ("make run", "make test"):
        if not re.search(re.escape(command) + r"\b", quick_text):
            problems.append(f"{README}: the Quick start in the first {FRONT_LINES} lines has no "
                            f"`{command}`")
    steps = [line for line in quick if STEP.match(line)]
    for command in TWO_PERSON_STEPS:
        if not any(re.search(r"`" + re.escape(command) + r"`", step) for step in steps):
            problems.append(f"{README}: no numbered step with `{command}` in the first "
                            f"{FRONT_LINES} lines")
    return problems


def named_paths(text, top_folders):
    """The repository paths a document names, in their order."""
    names = CODE.findall(text) + [target.split("#", 1)[0] for target in LINK.findall(text)]
    paths = []
    for name in names:
        name = name.strip()
        if not name or re.search(r"[\s<>*{}:]", name) or "/" not in name:
            continue
        first = name.split("/", 1)[0]
        if first in top_folders or name.rstrip("/").endswith(SOURCE_SUFFIXES):
            paths.append(name)
    return paths


def slug(heading):
    """A heading's anchor, as the Markdown renderers of code hosts make it."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    found = set()
    fenced = False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and (match := HEADING.match(line)):
            found.add(slug(match.group(2)))
    return found


def link_problems(root, document, text, read):
    problems = []
    here = os.path.dirname(document)
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, fragment = target.partition("#")
        linked = os.path.normpath(os.path.join(here, path)) if path else document
        if not os.path.exists(os.path.join(root, linked)):
            problems.append(f"{document}: links to {target}, which does not exist")
        elif fragment and linked.endswith(".md") and fragment not in anchors(read(linked)):
            problems.append(f"{document}: links to {target}, a heading {linked} does not have")
    return problems


def check(root):
    def read(relative):
        with open(os.path.join(root, relative), encoding="utf-8") as f:
            return f.read()

    problems = front_door_problems(read(README))
    # The source tree's folders; build trees (build/, build-sanitize/, ...) are not part of it.
    top_folders = {entry for entry in os.listdir(root)
                   if os.path.isdir(os.path.join(root, entry))
                   and not entry.startswith((".", "build"))}
    if not os.path.isfile(os.path.join(root, LIFE)):
        problems.append(f"{LIFE} does not exist")
    else:
        for path in named_paths(read(LIFE), top_folders):
            if not os.path.exists(os.path.join(root, path)):
                problems.append(f"{LIFE}: names {path}, which does not exist")
        problems += text_road.check(root, read(LIFE))[0]
    documents = [README] + sorted(os.path.join(DOCS, name)
                                  for name in os.listdir(os.path.join(root, DOCS))
                                  if name.endswith(".md"))
    for document in documents:
        problems += link_problems(root, document, read(document), read)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the source tree's root")
    args = parser.parse_args()
    problems = check(args.source)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
