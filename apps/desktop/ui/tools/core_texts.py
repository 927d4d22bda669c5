#!/usr/bin/env python3
"""Lists the core's fixed Russian texts that can reach the page, for the English interface's table.

The page shows the core's own words in two ways: a command that refuses answers its reason as
text (the page bridge rejects with it), and some answers carry a reason or a note the core
wrote (a wallet balance that could not be read, a relay's status, a route's refusal). Both come
from the `display` tables of the core's error types and from the refusal texts its command
handlers return, all of them string literals in the sources compiled into the desktop program.
This tool collects every literal with Cyrillic letters from those sources and writes one JSON
string per line.

What cannot reach the page is left out:
  * the relay server's libraries and programs, the development network and the interface itself
    (they are not part of the desktop program's core);
  * tests and testing libraries;
  * the command line's and the self-test's texts, which go to a terminal;
  * log lines (a statement that writes to standard error or standard output);
  * the words the core searches for in a node's answer (NOT_SHOWN).

A text the core builds from fixed pieces and values (`"размер " + std::to_string(n)`, or a
`{}` that base::with_value fills) is listed as a pattern: each value becomes `{1}`, `{2}`, … in
the order it appears. The page's table carries the same pattern with its English form.

  core_texts.py --root <repo> --write <list>   writes the list
  core_texts.py --root <repo> --check <list>   fails when the list is not what the sources give
"""

import argparse
import json
import os
import re
import sys

SOURCE_ROOTS = ("apps/desktop", "apps/messenger", "libs", "platform")
NOT_IN_THE_DESKTOP = (
    "libs/messenger-relay-chain",
    "libs/messenger-relay-server",
    "libs/messenger-relay-state",
    "libs/messenger-relay-store",
    "apps/desktop/ui",
)
TERMINAL_ONLY = (
    "apps/desktop/lan_selftest",
    "apps/desktop/shell/src/command_line.cpp",
)
# Words the core looks for in a node's answer, never shown.
NOT_SHOWN = {"верси", "не поддерж"}
LOG_STATEMENT = re.compile(r"\b(?:std::)?(?:fprintf|printf|puts|fputs|cerr|cout|clog)\b")
CYRILLIC = re.compile("[\u0400-\u04FF]")
TOKEN = re.compile(
    r'(?P<raw>R"(?P<delim>[^(\s]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")'
    r'|(?P<str>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")'
    r"|(?P<chr>'(?:[^'\\\n]|\\.)+')"
    r"|(?P<comment>//[^\n]*|/\*.*?\*/)"
    r"|(?P<ident>[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*)"
    r"|(?P<num>\d[\w.']*)"
    r"|(?P<op>::|->|<<=|>>=|<<|>>|\+=|-=|==|!=|<=|>=|&&|\|\||[^\s\w])"
    r"|(?P<space>\s+)",
    re.S,
)
ESCAPE = re.compile(r"\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|x[0-9a-fA-F]{1,2}|[0-7]{1,3}|.)", re.S)
SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?"}
# Where a concatenation ends, at the depth of its literal.
BOUNDARY = {",", ";", "{", "}", "=", "?", ":", "return", "<<", "&&", "||", "==", "!=", "+="}


def unescape(body):
    def one(match):
        code = match.group(1)
        if code[0] in "uU":
            return chr(int(code[1:], 16))
        if code[0] == "x":
            return chr(int(code[1:], 16))
        if code[0].isdigit() and code != "0":
            return chr(int(code, 8))
        return SIMPLE_ESCAPES.get(code, code)

    return ESCAPE.sub(one, body)


class Token:
    __slots__ = ("kind", "text", "value")

    def __init__(self, kind, text, value=None):
        self.kind, self.text, self.value = kind, text, value


def tokens_of(source):
    out = []
    for match in TOKEN.finditer(source):
        if match.group("raw") is not None:
            out.append(Token("str", match.group(0), match.group("rawbody")))
        elif match.group("str") is not None:
            text = match.group("str")
            out.append(Token("str", text, unescape(text[text.index('"') + 1 : -1])))
        elif match.group("comment") is not None or match.group("space") is not None:
            continue
        elif match.group("ident") is not None:
            out.append(Token("ident", match.group(0)))
        else:
            out.append(Token("op", match.group(0)))
    # Adjacent literals are one literal.
    joined = []
    for token in out:
        if token.kind == "str" and joined and joined[-1].kind == "str":
            joined[-1] = Token("str", joined[-1].text + token.text, joined[-1].value + token.value)
        else:
            joined.append(token)
    return joined


def operand_span(tokens, start, step):
    """Where the operand at `start` ends, walking in direction `step`: the index of the first
    token outside it (a `+`, a boundary or an unmatched bracket), or past the end."""
    opening, closing = ("(", "[", "{"), (")", "]", "}")
    if step < 0:
        opening, closing = closing, opening
    depth, i = 0, start
    while 0 <= i < len(tokens):
        text = tokens[i].text
        if depth == 0 and (text in BOUNDARY or text == "+" or text in closing):
            return i
        if text in opening:
            depth += 1
        elif text in closing:
            depth -= 1
        i += step
    return i


def literal_of(operand):
    """The text of an operand that is a literal (possibly wrapped), else None."""
    if len(operand) == 1 and operand[0].kind == "str":
        return operand[0].value
    if (
        len(operand) == 4
        and operand[0].text in ("std::string", "std::string_view")
        and operand[1].text in ("(", "{")
        and operand[2].kind == "str"
        and operand[3].text in (")", "}")
    ):
        return operand[2].value
    return None


def concatenation(tokens, index):
    """The operands of the `+` chain that holds the literal at `index`."""
    first, last = index, index + 1
    if (
        index >= 2
        and tokens[index - 1].text in ("(", "{")
        and tokens[index - 2].text in ("std::string", "std::string_view")
        and last < len(tokens)
        and tokens[last].text in (")", "}")
    ):
        first, last = index - 2, index + 2
    operands = [tokens[first:last]]
    while first >= 2 and tokens[first - 1].text == "+":
        begin = operand_span(tokens, first - 2, -1) + 1
        if begin > first - 2:
            break
        operands.insert(0, tokens[begin : first - 1])
        first = begin
    while last < len(tokens) and tokens[last].text == "+":
        end = operand_span(tokens, last + 1, 1)
        if end == last + 1:
            break
        operands.append(tokens[last + 1 : end])
        last = end
    return operands


def statement_start(tokens, index):
    i = index
    while i > 0 and tokens[i - 1].text not in (";", "{", "}"):
        i -= 1
    return i


def placeholders(text, counter):
    parts = text.split("{}")
    out = parts[0]
    for part in parts[1:]:
        counter[0] += 1
        out += "{%d}" % counter[0] + part
    return out


def texts_of(source):
    tokens = tokens_of(source)
    found, used = [], set()
    for index, token in enumerate(tokens):
        if token.kind != "str" or id(token) in used or not CYRILLIC.search(token.value):
            continue
        start = statement_start(tokens, index)
        if any(LOG_STATEMENT.search(t.text) for t in tokens[start:index] if t.kind == "ident"):
            continue
        counter, text = [0], ""
        for operand in concatenation(tokens, index):
            literal = literal_of(operand)
            if literal is None:
                counter[0] += 1
                text += "{%d}" % counter[0]
            else:
                text += placeholders(literal, counter)
                used.update(id(t) for t in operand if t.kind == "str")
        if text not in NOT_SHOWN:
            found.append(text)
    return found


def listed_texts(root):
    texts = set()
    for top in SOURCE_ROOTS:
        for directory, subdirs, files in os.walk(os.path.join(root, top)):
            relative = os.path.relpath(directory, root)
            subdirs[:] = sorted(
                d
                for d in subdirs
                if d not in ("tests", "testing")
                and not os.path.join(relative, d).startswith(NOT_IN_THE_DESKTOP + TERMINAL_ONLY)
            )
            for name in sorted(files):
                path = os.path.join(relative, name)
                if not name.endswith((".cpp", ".h")) or path in TERMINAL_ONLY:
                    continue
                with open(os.path.join(root, path), encoding="utf-8") as handle:
                    texts.update(texts_of(handle.read()))
    return sorted(texts)


def render(texts):
    return "".join(json.dumps(text, ensure_ascii=False) + "\n" for text in texts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True)
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--write")
    action.add_argument("--check")
    args = parser.parse_args()
    wanted = render(listed_texts(args.root))
    if args.write:
        with open(args.write, "w", encoding="utf-8") as handle:
            handle.write(wanted)
        return 0
    with open(args.check, encoding="utf-8") as handle:
        present = handle.read()
    if present == wanted:
        return 0
    have, want = set(present.splitlines()), set(wanted.splitlines())
    for line in sorted(want - have):
        print("missing from the list: " + line, file=sys.stderr)
    for line in sorted(have - want):
        print("no longer in the core: " + line, file=sys.stderr)
    print(
        "the list of the core's texts is out of date: run apps/desktop/ui/tools/core_texts.py "
        "--root . --write " + args.check + " and give the new texts their English form",
        file=sys.stderr,
    )
    return 1


if __name__ == "__main__":
    sys.exit(main())
