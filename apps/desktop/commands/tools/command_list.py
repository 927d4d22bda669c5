#!/usr/bin/env python3
"""Writes what the build needs from the command list, the one place the page's commands are named.

The list (apps/desktop/commands/command_list.txt) gives each command its kind, its family and the
page adapter's method that sends it, if any. From it this tool writes, into the build tree:

  --header H         the C++ list of declared commands (name, kind, family), sorted by name, that
                     the dispatcher's rows are checked against when they compile
  --command-set F    the command set as the tests read it: one "name kind family" line per command
  --methods M        the adapter's method table, an ES module exporting METHODS
  --adapter-fixture  what the core receives from each method: "method, command, changing, the
                     arguments object for the parameters p1, p2, ... and for none", tab-separated

With --check the files are compared with what the list gives instead of written, and any that
differs (a generated file edited by hand, or one left from an older list) fails the run.
"""

import argparse
import json
import re
import sys

KINDS = ("sync", "inline", "async")
# In the order of the C++ enumeration `Family`.
FAMILIES = ("dispatcher", "anti_spam", "session", "contacts", "registration", "network", "lan",
            "payments", "chat_list", "history", "search", "deletion", "send_text", "send_files",
            "attachments", "mail_sync", "groups", "group_messaging", "group_invites", "channels",
            "mls")
LONGEST_NAME = 39
COMMAND_NAME = re.compile(r"[a-z0-9][a-z0-9_]{2,%d}[a-z0-9]" % (LONGEST_NAME - 2))
METHOD_NAME = re.compile(r"[a-z][A-Za-z0-9]*")
ARGUMENT = re.compile(r"^([A-Za-z0-9]+):(?:=(.+)|(\d+)(?:\?(.+)|!(bool|bytes))?)$")
PARAMETERS = 7  # the fixture calls each method with "p1" .. "p7"
GENERATED = "Generated from apps/desktop/commands/command_list.txt by command_list.py: edit the list."


class ListError(Exception):
    pass


def parse_argument(text, where):
    m = ARGUMENT.match(text)
    if not m:
        raise ListError(f"{where}: unreadable argument '{text}'")
    key, constant, index, fallback, cast = m.groups()
    for value in (constant, fallback):
        if value is not None:
            try:
                json.loads(value)
            except ValueError:
                raise ListError(f"{where}: '{text}' holds no JSON value")
    if index is not None and int(index) >= PARAMETERS:
        raise ListError(f"{where}: '{text}' reads a parameter past the {PARAMETERS}th")
    return {"text": text, "key": key, "constant": constant, "index": index, "fallback": fallback,
            "cast": cast}


def parse_method(text, where):
    words = text.split()
    name, changing = words[0].removesuffix("!"), words[0].endswith("!")
    if not METHOD_NAME.fullmatch(name):
        raise ListError(f"{where}: '{words[0]}' is not a method name")
    args = [parse_argument(word, f"{where}: {name}") for word in words[1:]]
    keys = [a["key"] for a in args]
    if len(set(keys)) != len(keys):
        raise ListError(f"{where}: {name} sends a key twice")
    return {"method": name, "changing": changing, "args": args}


def parse(text):
    """The commands sorted by name: dicts of name, kind, family and methods."""
    commands, family, method_of = {}, None, {}
    last_in = {}  # the family's last name so far
    for number, line in enumerate(text.splitlines(), 1):
        where = f"command_list.txt:{number}"
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        section = re.fullmatch(r"\[(\w+)\]", line)
        if section:
            family = section.group(1)
            if family not in FAMILIES:
                raise ListError(f"{where}: no family is named '{family}'")
            if family in last_in:
                raise ListError(f"{where}: the family {family} has two sections")
            last_in[family] = ""
            continue
        if family is None:
            raise ListError(f"{where}: a command before the first family")
        words = line.split(None, 2)
        if len(words) < 3:
            raise ListError(f"{where}: expected a name, a kind and the methods (or -)")
        name, kind, rest = words
        if not COMMAND_NAME.fullmatch(name):
            raise ListError(
                f"{where}: '{name}' is not a command name (4 to {LONGEST_NAME} of [a-z0-9_])")
        if kind not in KINDS:
            raise ListError(f"{where}: '{kind}' is not a kind ({', '.join(KINDS)})")
        if name in commands:
            raise ListError(f"{where}: {name} is declared twice")
        if name <= last_in[family]:
            raise ListError(f"{where}: {name} comes before {last_in[family]} in the names' order")
        last_in[family] = name
        methods = [] if rest == "-" else [parse_method(rest, where)]
        for m in methods:
            if m["method"] in method_of:
                raise ListError(f"{where}: the method {m['method']} is also {method_of[m['method']]}'s")
            method_of[m["method"]] = name
        commands[name] = {"name": name, "kind": kind, "family": family, "methods": methods}
    if not commands:
        raise ListError("command_list.txt declares no command")
    return [commands[name] for name in sorted(commands)]


def camel(snake):
    return "".join(part.capitalize() for part in snake.split("_"))


def header(commands):
    rows = "".join(f'    {{"{c["name"]}", CommandKind::{camel(c["kind"])}, '
                   f'Family::{camel(c["family"])}}},\n' for c in commands)
    return (f"// {GENERATED}\n"
            "#pragma once\n\n"
            "#include <cstddef>\n"
            "#include <string_view>\n\n"
            '#include "app_lib/commands/command_table.h"\n\n'
            "namespace app_lib::commands {\n\n"
            "struct DeclaredCommand {\n"
            "  std::string_view name;\n"
            "  CommandKind kind;\n"
            "  Family family;\n"
            "};\n\n"
            f"inline constexpr size_t kCommands = {len(commands)};\n"
            f"inline constexpr size_t kLongestCommandName = {LONGEST_NAME};\n\n"
            "// Sorted by name.\n"
            "inline constexpr DeclaredCommand kDeclaredCommands[kCommands] = {\n"
            f"{rows}"
            "};\n\n"
            "}  // namespace app_lib::commands\n")


def command_set(commands):
    return "".join(f"{c['name']} {c['kind']} {c['family']}\n" for c in commands)


def methods_module(commands):
    rows = []
    for c in commands:
        for m in c["methods"]:
            args = ", ".join(json.dumps(a["text"]) for a in m["args"])
            rows.append(f'  M({json.dumps(m["method"])}, {json.dumps(c["name"])}, [{args}]'
                        f'{", true" if m["changing"] else ""}),\n')
    return (f"// {GENERATED}\n"
            "// The adapter's method table: for each method, the command it sends, how its\n"
            "// arguments object is built from the method's parameters (method_arguments.js) and\n"
            "// whether the call changes the open profile.\n\n"
            "const M = (method, command, args, changing = false) =>\n"
            "  ({ method, command, args, changing });\n\n"
            "export const METHODS = Object.freeze([\n"
            f"{''.join(rows)}"
            "]);\n")


def sent(args, params):
    """The arguments object as the core receives it: a missing parameter's key is left out."""
    out = {}
    for a in args:
        if a["constant"] is not None:
            out[a["key"]] = json.loads(a["constant"])
            continue
        given = params[int(a["index"])] if int(a["index"]) < len(params) else None
        if a["fallback"] is not None:
            out[a["key"]] = json.loads(a["fallback"]) if given is None else given
        elif a["cast"] == "bool":
            out[a["key"]] = given is not None
        elif a["cast"] == "bytes":
            out[a["key"]] = list(given or "")
        elif given is not None:
            out[a["key"]] = given
    return out


def adapter_fixture(commands):
    params = [f"p{i}" for i in range(1, PARAMETERS + 1)]
    lines = []
    for c in commands:
        for m in c["methods"]:
            given = json.dumps(sent(m["args"], params), separators=(",", ":"), ensure_ascii=False)
            none = json.dumps(sent(m["args"], []), separators=(",", ":"), ensure_ascii=False)
            changing = "changing" if m["changing"] else "-"
            lines.append(f"{m['method']}\t{c['name']}\t{changing}\t{given}\t{none}\n")
    return "".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--list", required=True, help="command_list.txt")
    p.add_argument("--header")
    p.add_argument("--command-set")
    p.add_argument("--methods")
    p.add_argument("--adapter-fixture")
    p.add_argument("--check", action="store_true", help="compare the files instead of writing them")
    a = p.parse_args()
    try:
        with open(a.list, encoding="utf-8") as f:
            commands = parse(f.read())
        outputs = [(path, make(commands)) for path, make in
                   ((a.header, header), (a.command_set, command_set), (a.methods, methods_module),
                    (a.adapter_fixture, adapter_fixture)) if path]
        stale = []
        for path, text in outputs:
            try:
                with open(path, encoding="utf-8") as f:
                    current = f.read()
            except FileNotFoundError:
                current = None
            if current == text:
                continue  # left as it is, so that nothing built from it is built again
            if a.check:
                stale.append(path)
            else:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
        if stale:
            for path in stale:
                print(f"command_list: {path} is not what the command list gives (edited by hand?); "
                      "edit command_list.txt and build again", file=sys.stderr)
            sys.exit(1)
    except (ListError, OSError, UnicodeDecodeError) as e:
        print(f"command_list: {e}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
