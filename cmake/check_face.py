#!/usr/bin/env python3
"""The check of the desktop's reach into the messaging core.

Reads the core's face (apps/messenger/face.txt): the core's headers that the desktop may include,
and the desktop files that still include others. Scans the desktop's C++ files (apps/desktop/**)
for the core's headers they include themselves (those below messenger_app/) and refuses
  - a desktop file that includes a header outside the face without an allowance naming it,
  - an allowance for production code: the desktop's program reaches the core only through the
    face, and only its tests may still name what lies past it,
  - desktop production code that includes one of the core's test helpers (a header in a
    testing/ folder), which the face offers to the desktop's tests only,
  - a face line that names no header of the core,
  - an allowance that no longer matches the tree, so that it shrinks as each reach is mended,
  - a source file in the face's library, which is interfaces and value types only: the families'
    implementation is the core's (messenger_app_core, apps/messenger/core/),
  - a desktop CMake file that names one of the core's production libraries other than the
    face's (messenger_app_face), but for the core behind the face (messenger_app_core), which the
    program's entry and test code link and a production library of the desktop never does,
  - desktop production code that includes a header of the stores under libs/ (the profile's
    store, the vault, the outbox journal, the relay's store) or the tests' passage to the store
    under an open profile (messenger_app/face/testing/profile_store.h), or that calls the core's
    global session core_session() anywhere but in the program's entry, which makes the one
    session and hands it on, unless face.txt lists the file as one that still does (a listed file
    that no longer does is refused too, so that the lists only shrink),
  - desktop production code that includes a header of the relay protocol under libs/, which the
    core speaks (no line lets a file do so: the desktop asks the face for what goes to a relay),
  - desktop production code that includes a header of any other library under libs/, each the
    core's, but for the plain utilities named in ALLOWED_LIBRARY_HEADERS below, and a header
    named there that no desktop production file includes any more (platform/ and base/ are the
    desktop's own to use), and a production library of the desktop whose CMake names a library
    under libs/ other than those utilities' own,
  - a messenger_app/face/session.h that pulls in more of the project's headers, one include
    followed through every include it makes, than the ceiling below.
The face's own folder (face/, the library messenger_app_face) is the face whatever face.txt
says. Prints one line per problem and exits 1 when there is any. --report prints how many desktop
files reach past the face, production and test code apart, the areas they reach, the desktop's
production includes of the core and how many of them lie past the face, the allowances and the
headers they name, how many of the core's production libraries the desktop's CMake names, the
desktop's production includes of the stores and calls of core_session(), how many of the
project's headers session.h pulls in, the desktop's production includes of the libraries under
libs/ and how many of them are allowed, the face's methods and how many take the desktop's store
handle, its `using` re-exports and includes past it, and the desktop's own put_blob writes and
transactions.
"""

import argparse
import os
import re
import sys
from dataclasses import dataclass, field


PREFIX = "messenger_app/"
SOURCE_SUFFIXES = (".h", ".hpp", ".inl", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](messenger_app/[^">]+)[">]', re.MULTILINE)
DESKTOP = "apps/desktop"
CORE = "apps/messenger"
FACE_FOLDER = "face/"
FACE_LIBRARY = "messenger_app_face"
# The families behind the face, which the program's entry links to make the one session, and
# test code that runs the real core.
CORE_IMPLEMENTATION = "messenger_app_core"
LIBRARY = re.compile(r"tavrin_library\(\s*(messenger_app_\w+)(\s+TESTING)?")
LIBRARY_CALL = re.compile(r"\btavrin_library\(\s*(\w+)([^)]*)\)")
LINK_CALL = re.compile(r"\btarget_link_libraries\(\s*([^\s)]+)([^)]*)\)")
SOURCE_FILE = (".cpp", ".cc")
CORE_LIBRARY_NAME = re.compile(r"\bmessenger_app(?:_\w+)?\b")
# The stores under libs/ that the core keeps for a profile, and the relay's own; the tests'
# passage to the store under an open profile, which production code never takes; and the relay
# protocol the core speaks (PROTOCOL).
STORES = ("messenger_store", "messenger_vault", "messenger_outbox", "messenger_relay_store",
          "messenger_relay_protocol")
STORE_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]((?:' + "|".join(STORES) + r')/'
                           r'[^">]+|messenger_app/face/testing/profile_store\.h)[">]',
                           re.MULTILINE)
PROTOCOL = "messenger_relay_protocol/"
# The libraries under libs/ are the core's: the desktop asks the face for what they do. These of
# their headers are plain utilities, with no state of the core and no protocol in them, that the
# desktop's production code includes itself, each with why.
ALLOWED_LIBRARY_HEADERS = {
    "core_crypto/random.h": "bytes from the kernel's random source, for the desktop's own ids "
                            "and tokens",
    "core_policy/privacy.h": "the record of the privacy switches and the switches the enforced "
                             "room leaves in force (which room a profile is in, the core "
                             "answers)",
}
LIBRARIES = "libs"
# An include of a header in a folder of its own ("core_crypto/random.h"), the folder apart.
FOLDER_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](([A-Za-z0-9_]+)/[^">]+)[">]', re.MULTILINE)
CORE_SESSION_CALL = re.compile(r"^(?!\s*//).*\bcore_session\s*\(", re.MULTILINE)
# The program's entry, where the one core session is made and handed to the desktop's state.
ENTRY = "apps/desktop/shell/src/run.cpp"
SESSION_HEADER = "apps/messenger/face/include/messenger_app/face/session.h"
# How many of the project's headers one include of session.h pulls in today; the face is to shrink
# to an interface of its own that pulls in at most FAN_OUT_AIM.
FAN_OUT_CEILING = 27
FAN_OUT_AIM = 40
# How many internal names the face's headers re-export with `using` and how many of their includes
# name a project header past the face, today; both are to fall to 0 (the face's own value types in
# place of the core's records), and neither may grow meanwhile. The face's own aliases (of the
# standard library's, base/'s and its own names) re-export nothing, and base/'s value headers
# (results, bytes, secrets) are the face's to use, so neither is counted.
USING_CEILING = 0
PAST_INCLUDE_CEILING = 0
# What the face's headers declare and the desktop writes itself, counted by --report: the face is
# to become interfaces of its own over a store the core owns.
VIRTUAL = re.compile(r"\bvirtual\s+(?!~)[^;{]*?\([^;{]*?(?:=\s*0\s*;|;|\{)", re.DOTALL)
USING = re.compile(r"^\s*using\s+(?!namespace\b)[^;]*;", re.MULTILINE)
QUALIFIED = re.compile(r"\b((?:\w+::)+)\w+")
OWN_NAMESPACES = ("std::", "base::", "face::", "messenger_app::face::")
OWN_HEADERS = ("base/",)
COMMENT = re.compile(r"//[^\n]*")
STORE_WRITE = re.compile(r"\bput_blob\s*\(")
TRANSACTION = re.compile(r"\b(?:immediate_tx|durable_tx)\s*\(")
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)
HEADER_ROOTS = ("platform", "libs", "apps")
KEYWORDS = ("allow", "store", "core_session")


@dataclass
class Face:
    entries: list = field(default_factory=list)  # headers, and folders ending in "/"
    allowed: dict = field(default_factory=dict)  # desktop file -> headers past the face
    store_users: list = field(default_factory=list)  # desktop files still including a store
    session_users: list = field(default_factory=list)  # desktop files still calling core_session()


class FaceError(Exception):
    pass


def read_face(text):
    """The face's lines: a header below messenger_app/ ("worker/ui_event.h") or a folder of them
    ending in "/" ("vaultflow/") is part of the face; "allow FILE: HEADER..." lets the desktop
    file FILE (from the source tree's root) include those headers past it; "store FILE" and
    "core_session FILE" let the desktop production file FILE still include a store's header or
    call core_session(). "#" starts a comment."""
    face = Face()
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        where = f"face line {number}"
        if words[0] == "allow" and len(words) >= 3 and words[1].endswith(":"):
            desktop_file = words[1][:-1]
            if desktop_file in face.allowed:
                raise FaceError(f"{where}: {desktop_file} allowed twice")
            headers = words[2:]
            if len(set(headers)) != len(headers):
                raise FaceError(f"{where}: a header named twice")
            face.allowed[desktop_file] = headers
        elif words[0] in ("store", "core_session") and len(words) == 2:
            users = face.store_users if words[0] == "store" else face.session_users
            if words[1] in users:
                raise FaceError(f"{where}: {words[1]} named twice")
            users.append(words[1])
        elif len(words) == 1 and words[0] not in KEYWORDS and not words[0].startswith(PREFIX):
            if words[0] in face.entries:
                raise FaceError(f"{where}: {words[0]} named twice")
            face.entries.append(words[0])
        else:
            raise FaceError(f"{where}: unreadable: {raw.strip()}")
    return face


def in_face(header, face):
    if header.startswith(FACE_FOLDER):
        return True
    return any(header == entry or (entry.endswith("/") and header.startswith(entry))
               for entry in face.entries)


def core_includes(text):
    """The core's headers a source text includes, below messenger_app/, in their order."""
    return [path[len(PREFIX):] for path in INCLUDE.findall(text)]


def check(desktop, core_headers, face):
    """`desktop`: each desktop source file -> the core's headers it includes; `core_headers`: the
    headers the core has, below messenger_app/."""
    problems = []
    for entry in face.entries:
        if not any(header == entry or (entry.endswith("/") and header.startswith(entry))
                   for header in core_headers):
            problems.append(f"face: {entry} names no header of the core")
    for path, headers in sorted(desktop.items()):
        allowed = face.allowed.get(path, [])
        for header in dict.fromkeys(headers):
            if not in_face(header, face) and header not in allowed:
                problems.append(f"{path}: includes {PREFIX}{header}, which is not in the core's "
                                "face")
            elif test_helper(header) and not testing(path):
                problems.append(f"{path}: includes {PREFIX}{header}, a test helper of the core, "
                                "in production code")
    for path, headers in face.allowed.items():
        if not testing(path):
            problems.append(f"allowance {path}: production code reaches the core only through "
                            "its face")
        if path not in desktop:
            problems.append(f"allowance {path}: no such desktop file includes the core; "
                            "delete the allowance")
            continue
        for header in headers:
            if in_face(header, face):
                problems.append(f"allowance {path}: {header} is in the face; delete it from the "
                                "allowance")
            elif header not in desktop[path]:
                problems.append(f"allowance {path}: it no longer includes {header}; delete it "
                                "from the allowance")
    return problems


def check_libraries(core, named, elsewhere=frozenset()):
    """`core`: the core's production libraries past its face; `named`: the core's library names
    the desktop's production libraries use; `elsewhere`: those its programs and test code use."""
    problems = [f"{library}: named by the desktop's CMake, which links the core only through "
                f"{FACE_LIBRARY}" for library in sorted(core & named - {CORE_IMPLEMENTATION})]
    if CORE_IMPLEMENTATION in named:
        problems.append(f"{CORE_IMPLEMENTATION}: named by a production library of the desktop; "
                        "only the program's entry, which makes the one session, and test code "
                        "link the core behind the face")
    problems += [f"{library}: named by the desktop's CMake, which links the core only through "
                 f"{FACE_LIBRARY}" for library in sorted(core & elsewhere - {CORE_IMPLEMENTATION})]
    return problems


def check_face_library(root):
    """The face's library is interfaces and value types: no source file in its folder (its tests
    and test helpers apart), no SOURCES in its CMake."""
    problems = []
    folder = os.path.join(root, CORE, FACE_FOLDER)
    for directory, subdirectories, files in os.walk(folder):
        subdirectories[:] = sorted(d for d in subdirectories if d not in ("tests", "testing"))
        for name in sorted(files):
            if name.endswith(SOURCE_FILE):
                path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                problems.append(f"{path}: the face library has no source file; the families' "
                                f"implementation is {CORE_IMPLEMENTATION}'s (apps/messenger/core/)")
    cmake = os.path.join(folder, "CMakeLists.txt")
    if os.path.isfile(cmake):
        with open(cmake, encoding="utf-8") as f:
            calls = LIBRARY_CALL.findall(f.read())
        if any(name == FACE_LIBRARY and "SOURCES" in rest.split() for name, rest in calls):
            problems.append(f"{FACE_LIBRARY}: the face library has no source file, and its CMake "
                            "lists SOURCES")
    return problems


def check_reach(stores, sessions, face):
    """`stores`: each desktop production file -> the stores' headers it includes; `sessions`: the
    desktop production files that call core_session()."""
    problems = []
    store_including = set()
    for path, headers in sorted(stores.items()):
        protocol = [header for header in headers if header.startswith(PROTOCOL)]
        if protocol:
            problems.append(f"{path}: includes {protocol[0]}, the relay protocol that the core "
                            "speaks; the desktop asks the core's face for what goes to a relay")
        kept = [header for header in headers if not header.startswith(PROTOCOL)]
        if kept:
            store_including.add(path)
        if kept and path not in face.store_users:
            problems.append(f"{path}: includes {kept[0]}, a store that the core keeps; the "
                            "desktop reads and writes the profile only through the core's face")
    for path in sorted(sessions):
        if path == ENTRY:
            continue
        if path not in face.session_users:
            problems.append(f"{path}: calls core_session(), which only the program's entry "
                            f"({ENTRY}) does; take the session the desktop's state was given")
    for keyword, users, found in (("store", face.store_users, store_including),
                                  ("core_session", face.session_users, sessions)):
        for path in users:
            if path == ENTRY:
                problems.append(f"{keyword} {path}: the program's entry needs no line; delete it")
            elif path not in found:
                problems.append(f"{keyword} {path}: it no longer does; delete the line")
    return problems


def library_folders(root):
    """The header folders of the libraries under libs/ ("core_crypto"), their test helpers' too."""
    folders = set()
    for directory, subdirectories, _ in os.walk(os.path.join(root, LIBRARIES)):
        subdirectories[:] = sorted(d for d in subdirectories if d != "node_modules")
        if os.path.basename(directory) == "include":
            folders |= {d for d in subdirectories}
    return folders


def scan_library_includes(root, folders=None):
    """The desktop's production files that include a header of a library under libs/, with those
    headers in their order."""
    folders = library_folders(root) if folders is None else folders
    found = {}
    for path in source_files(root, DESKTOP):
        if testing(path):
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        if headers := [header for header, folder in FOLDER_INCLUDE.findall(text)
                       if folder in folders]:
            found[path] = headers
    return found


def check_library_includes(includes, allowed=ALLOWED_LIBRARY_HEADERS):
    """`includes`: each desktop production file -> the headers of libs/ it includes. The stores'
    and the relay protocol's are check_reach's."""
    problems = []
    for path, headers in sorted(includes.items()):
        for header in dict.fromkeys(headers):
            if header.split("/", 1)[0] in STORES or header in allowed:
                continue
            problems.append(f"{path}: includes {header}, a header of the core's libraries under "
                            f"{LIBRARIES}/; the desktop asks the core's face for what it does "
                            "(ALLOWED_LIBRARY_HEADERS in cmake/check_face.py names the plain "
                            "utilities it includes itself)")
    included = {header for headers in includes.values() for header in headers}
    for header in allowed:
        if header not in included:
            problems.append(f"allowed library header {header}: no desktop production file "
                            "includes it; delete it from ALLOWED_LIBRARY_HEADERS")
    return problems


def scan_library_links(root):
    """The production libraries under libs/, and each desktop CMake file whose production
    libraries (in their tavrin_library and target_link_libraries) name some of them, with those
    names in order."""
    libraries = set()
    for path in cmake_files(root, LIBRARIES):
        with open(path, encoding="utf-8") as f:
            libraries |= {name for name, rest in LIBRARY_CALL.findall(f.read())
                          if "TESTING" not in rest.split()}
    linked = {}
    for path in cmake_files(root, DESKTOP):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        calls = LIBRARY_CALL.findall(text)
        production = {name for name, rest in calls if "TESTING" not in rest.split()}
        named = [word for name, rest in calls + LINK_CALL.findall(text) if name in production
                 for word in rest.split() if word in libraries]
        if named:
            linked[os.path.relpath(path, root).replace(os.sep, "/")] = list(dict.fromkeys(named))
    return libraries, linked


def check_library_links(linked, allowed=ALLOWED_LIBRARY_HEADERS):
    """`linked`: each desktop CMake file -> the libraries under libs/ its production libraries
    name; only those of the allowed utilities' headers may be among them."""
    utilities = {header.split("/", 1)[0] for header in allowed}
    return [f"{path}: a production library of the desktop names {library}, one of the core's "
            f"libraries under {LIBRARIES}/; the desktop links the core only through "
            f"{FACE_LIBRARY} (and the plain utilities of ALLOWED_LIBRARY_HEADERS)"
            for path, names in sorted(linked.items()) for library in names
            if library not in utilities]


def library_report(includes, allowed=ALLOWED_LIBRARY_HEADERS):
    headers = [header for found in includes.values() for header in dict.fromkeys(found)]
    kept = sorted({header for header in headers if header in allowed})
    return (f"desktop production includes of the libraries under {LIBRARIES}/: {len(headers)} in "
            f"{len(includes)} files; of the allowed utilities: "
            f"{sum(header in allowed for header in headers)} ({' '.join(kept)})")


def include_folders(root):
    """The project's include folders, as the build hands them to the compiler."""
    folders = []
    for top in HEADER_ROOTS:
        for directory, subdirectories, _ in os.walk(os.path.join(root, top)):
            subdirectories[:] = sorted(d for d in subdirectories if d != "node_modules")
            if os.path.basename(directory) == "include":
                folders.append(directory)
    return folders


def fan_out(root, header, folders=None):
    """The project's headers (paths from `root`) that one include of `header` pulls in, following
    every include it makes, conditional or not; a name that is none of the project's headers (the
    system's, the libraries') ends the road there."""
    folders = include_folders(root) if folders is None else folders
    pulled = set()
    waiting = [os.path.join(root, header)]
    while waiting:
        with open(waiting.pop(), encoding="utf-8") as f:
            here, text = os.path.dirname(f.name), f.read()
        for quote, name in ANY_INCLUDE.findall(text):
            candidates = ([here] if quote == '"' else []) + folders
            found = next((os.path.join(folder, name) for folder in candidates
                          if os.path.isfile(os.path.join(folder, name))), None)
            if found is None:
                continue
            path = os.path.relpath(os.path.normpath(found), root).replace(os.sep, "/")
            if path not in pulled and path != header:
                pulled.add(path)
                waiting.append(found)
    return pulled


def names_internal(alias):
    """Whether a `using` declaration names something of a namespace other than the face's own,
    base/'s and the standard library's: the core's name re-exported, under its own name or another."""
    return any(not qualifier.startswith(OWN_NAMESPACES)
               for qualifier in QUALIFIED.findall(alias))


def face_figures(root):
    """How many methods the face's interfaces declare and how many of them take the desktop's
    store handle, how many names its headers re-export with `using`, and how many of their
    includes name a project header past the face."""
    folder = os.path.join(root, os.path.dirname(SESSION_HEADER))
    folders = include_folders(root)
    methods = taking_store = reexports = past = 0
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        code = COMMENT.sub("", text)
        declared = VIRTUAL.findall(code)
        methods += len(declared)
        taking_store += sum("EncryptedDb&" in d for d in declared)
        reexports += sum(1 for alias in USING.findall(code) if names_internal(alias))
        past += sum(1 for _, header in ANY_INCLUDE.findall(code)
                    if not header.startswith((PREFIX + FACE_FOLDER,) + OWN_HEADERS)
                    and any(os.path.isfile(os.path.join(f, header)) for f in folders))
    return {"methods": methods, "taking the store": taking_store, "using": reexports,
            "includes past the face": past}


def desktop_writes(root):
    """The desktop production code's own writes of the profile's store: put_blob calls and
    transactions opened."""
    writes = transactions = 0
    for path in source_files(root, DESKTOP):
        if testing(path):
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            code = COMMENT.sub("", f.read())
        writes += len(STORE_WRITE.findall(code))
        transactions += len(TRANSACTION.findall(code))
    return writes, transactions


def check_fan_out(count, ceiling=FAN_OUT_CEILING):
    if count <= ceiling:
        return []
    return [f"{SESSION_HEADER}: one include pulls in {count} of the project's headers, more than "
            f"the {ceiling} it pulled (FAN_OUT_CEILING in cmake/check_face.py); the face is to "
            f"pull in at most {FAN_OUT_AIM}: take the new include out of the face's headers, or "
            "where it has to stay raise the ceiling in the same commit and say why"]


def check_face_headers(figures, using_ceiling=USING_CEILING,
                       include_ceiling=PAST_INCLUDE_CEILING):
    """`figures`: face_figures' counts. Refuses a face header that re-exports a new internal name
    or includes a new header past the face."""
    problems = []
    if figures["using"] > using_ceiling:
        problems.append(f"the face's headers re-export {figures['using']} internal names with "
                        f"`using`, more than the {using_ceiling} they did (USING_CEILING in "
                        "cmake/check_face.py): give the family a value type of its own")
    if figures["includes past the face"] > include_ceiling:
        problems.append(f"the face's headers include {figures['includes past the face']} project "
                        f"headers past the face, more than the {include_ceiling} they did "
                        "(PAST_INCLUDE_CEILING in cmake/check_face.py): declare what the family "
                        "needs in the face")
    return problems


def test_helper(header):
    return header.startswith("testing/") or "/testing/" in header


def testing(path):
    return "/tests/" in path or "/testing/" in path


def report(desktop, face, libraries=None, reach=None, fan=None):
    """`libraries`: the core's production libraries past its face and the core's libraries the
    desktop's CMake names, as scan_libraries gives them; `reach`: the desktop production files' store
    includes and core_session() calls, as scan_reach gives them; `fan`: how many of the project's
    headers session.h pulls in."""
    past = {path: [h for h in dict.fromkeys(headers) if not in_face(h, face)]
            for path, headers in desktop.items()}
    past = {path: headers for path, headers in past.items() if headers}
    areas = sorted({header.split("/", 1)[0] for headers in past.values() for header in headers})
    production = sum(1 for path in past if not testing(path))
    includes = [header for path, headers in desktop.items() if not testing(path)
                for header in dict.fromkeys(headers)]
    outside = sum(1 for header in includes if not in_face(header, face))
    named = sum(len(headers) for headers in face.allowed.values())
    lines = [f"desktop files including the core: {len(desktop)}; past its face: {len(past)} "
             f"({production} production, {len(past) - production} test code)",
             f"core areas reached past the face: {len(areas)} ({' '.join(areas)})",
             f"desktop production includes of the core: {len(includes)}; past its face: "
             f"{outside}",
             f"allowances: {len(face.allowed)}, naming {named} headers"]
    if libraries is not None:
        # The core behind the face, which the program's entry and test code link, apart.
        core, *names = libraries
        linked = set().union(*names) - {CORE_IMPLEMENTATION}
        lines.append(f"core libraries past the face the desktop's CMake names: "
                     f"{len(linked & core)} of "
                     f"{len(core)} ({' '.join(sorted(linked & core))})")
    if reach is not None:
        stores, sessions = reach
        kinds = {}
        for header in (h for headers in stores.values() for h in headers):
            kinds[header.split("/", 1)[0]] = kinds.get(header.split("/", 1)[0], 0) + 1
        lines.append(f"desktop production includes of the stores and the relay protocol: "
                     f"{sum(kinds.values())} in {len(stores)} files ("
                     + ", ".join(f"{kind} {n}" for kind, n in sorted(kinds.items()))
                     + f"); calls of core_session(): {sum(sessions.values())} in "
                     f"{len(sessions)} files")
    if fan is not None:
        lines.append(f"project headers that session.h pulls in: {fan} (ceiling "
                     f"{FAN_OUT_CEILING}, aim {FAN_OUT_AIM})")
    return lines


def figures_report(face, writes):
    """`face`: face_figures' counts; `writes`: desktop_writes' counts."""
    return [f"face methods: {face['methods']}, taking messenger_store::EncryptedDb&: "
            f"{face['taking the store']}; `using` in the face's headers: {face['using']}; their "
            f"includes of project headers past the face: {face['includes past the face']}",
            f"desktop production put_blob calls: {writes[0]}; transactions it opens: "
            f"{writes[1]}"]


def source_files(root, folder):
    for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
        subdirectories.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def scan_tree(root):
    """The desktop's files that include the core, with what they include, and the core's
    headers."""
    desktop = {}
    for path in source_files(root, DESKTOP):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            headers = core_includes(f.read())
        if headers:
            desktop[path] = headers
    core_headers = set()
    for path in source_files(root, CORE):
        marker = "/include/" + PREFIX
        if marker in path:
            core_headers.add(path.split(marker, 1)[1])
    return desktop, core_headers


def scan_reach(root):
    """The desktop's production files that include the stores' headers, with those headers, and
    those that call core_session(), with how many times."""
    stores, sessions = {}, {}
    for path in source_files(root, DESKTOP):
        if testing(path):
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        if headers := STORE_INCLUDE.findall(text):
            stores[path] = headers
        if calls := len(CORE_SESSION_CALL.findall(text)):
            sessions[path] = calls
    return stores, sessions


def cmake_files(root, folder):
    for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
        subdirectories.sort()
        if "CMakeLists.txt" in files:
            yield os.path.join(directory, "CMakeLists.txt")


def scan_libraries(root):
    """The core's production libraries past its face (messenger_app, the whole core, and each
    library of an area not marked TESTING, the face's own apart), the core's library names the
    desktop's production libraries use (in their tavrin_library and target_link_libraries), and
    those the rest of the desktop's CMake files use: its programs and test code."""
    core = {"messenger_app"}
    for path in cmake_files(root, CORE):
        with open(path, encoding="utf-8") as f:
            core |= {name for name, marked in LIBRARY.findall(f.read())
                     if not marked and name != FACE_LIBRARY}
    named, elsewhere = set(), set()
    for path in cmake_files(root, DESKTOP):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        calls = LIBRARY_CALL.findall(text)
        production = {name for name, rest in calls if "TESTING" not in rest.split()}
        for name, rest in calls:
            (named if name in production else elsewhere).update(CORE_LIBRARY_NAME.findall(rest))
        for target, rest in LINK_CALL.findall(text):
            (named if target in production else elsewhere).update(CORE_LIBRARY_NAME.findall(rest))
        rest_of_file = LINK_CALL.sub("", LIBRARY_CALL.sub("", text))
        elsewhere |= set(CORE_LIBRARY_NAME.findall(rest_of_file))
    return core, named, elsewhere


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the source tree's root")
    parser.add_argument("--report", action="store_true", help="also print the counts")
    arguments = parser.parse_args()
    face_path = os.path.join(arguments.source, CORE, "face.txt")
    try:
        with open(face_path, encoding="utf-8") as f:
            face = read_face(f.read())
        desktop, core_headers = scan_tree(arguments.source)
        reach = scan_reach(arguments.source)
        library_includes = scan_library_includes(arguments.source)
        _, library_links = scan_library_links(arguments.source)
        fan = len(fan_out(arguments.source, SESSION_HEADER))
    except (OSError, UnicodeDecodeError, FaceError) as error:
        print(error, file=sys.stderr)
        return 1
    libraries = scan_libraries(arguments.source)
    figures = face_figures(arguments.source)
    problems = (check(desktop, core_headers, face) + check_libraries(*libraries)
                + check_face_library(arguments.source) + check_reach(*reach, face)
                + check_library_includes(library_includes) + check_library_links(library_links)
                + check_fan_out(fan) + check_face_headers(figures))
    for problem in problems:
        print(problem)
    if arguments.report:
        print("\n".join(report(desktop, face, libraries, reach, fan)
                        + [library_report(library_includes)]
                        + figures_report(figures, desktop_writes(arguments.source))))
    if problems:
        print(f"{len(problems)} problems; the face and its allowances are in {face_path}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
