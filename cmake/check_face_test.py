#!/usr/bin/env python3
"""Tests of the check of the desktop's reach into the core (check_face.py): on a small fixture,
and on the tree itself when --source names it (the test Face.check)."""

import argparse
import contextlib
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_face  # noqa: E402

FACE = """
worker/handle.h      # a comment
profiles/
allow apps/desktop/chat/tests/chat_test.cpp: chain/gateway.h net/relay.h
"""

CORE = {"worker/handle.h", "profiles/unlock.h", "profiles/backup.h", "chain/gateway.h",
        "net/relay.h"}

# chat_test.cpp reaches past the face, as its allowance says; unlock.cpp keeps to the face.
DESKTOP = {
    "apps/desktop/chat/tests/chat_test.cpp": ["worker/handle.h", "chain/gateway.h", "net/relay.h"],
    "apps/desktop/unlock.cpp": ["profiles/unlock.h", "profiles/backup.h"],
}


def problems(desktop=None, face_text=FACE, core=CORE):
    return check_face.check(DESKTOP if desktop is None else desktop, core,
                            check_face.read_face(face_text))


def with_includes(path, *headers, desktop=None):
    """The desktop with `path` including `headers` as well."""
    changed = dict(DESKTOP if desktop is None else desktop)
    changed[path] = changed.get(path, []) + list(headers)
    return changed


@contextlib.contextmanager
def tree(files):
    """A source tree of `files` (path -> text) in a directory removed afterwards."""
    with tempfile.TemporaryDirectory(prefix="check-face-") as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        yield root


class FixtureFace(unittest.TestCase):
    def test_the_face_and_its_allowances_as_they_stand_pass(self):
        self.assertEqual(problems(), [])

    def test_refusals(self):
        chat = "apps/desktop/chat/tests/chat_test.cpp"
        without_relay = dict(DESKTOP, **{chat: ["chain/gateway.h"]})
        without_chat = {k: v for k, v in DESKTOP.items() if k != chat}
        cases = [
            ("a new file past the face", with_includes("apps/desktop/new.cpp", "net/relay.h"),
             FACE, ["apps/desktop/new.cpp: includes messenger_app/net/relay.h, which is not in "
                    "the core's face"]),
            ("a new include past the face in an allowed file",
             with_includes(chat, "chain/other.h"), FACE,
             [f"{chat}: includes messenger_app/chain/other.h, which is not in the core's face"]),
            ("an allowed header no longer included", without_relay, FACE,
             [f"allowance {chat}: it no longer includes net/relay.h; delete it from the "
              "allowance"]),
            ("an allowed file that keeps to the face now", without_chat, FACE,
             [f"allowance {chat}: no such desktop file includes the core; delete the "
              "allowance"]),
            ("an allowed header taken into the face", DESKTOP, FACE + "net/relay.h\n",
             [f"allowance {chat}: net/relay.h is in the face; delete it from the allowance"]),
            ("a face line naming no header", DESKTOP, FACE + "groups/\nworker/gone.h\n",
             ["face: groups/ names no header of the core",
              "face: worker/gone.h names no header of the core"]),
            ("an allowance for production code",
             with_includes("apps/desktop/sync.cpp", "net/relay.h"),
             FACE + "allow apps/desktop/sync.cpp: net/relay.h\n",
             ["allowance apps/desktop/sync.cpp: production code reaches the core only through "
              "its face"]),
        ]
        for what, desktop, face, expected in cases:
            with self.subTest(what):
                self.assertEqual(problems(desktop, face), expected)

    def test_the_cores_test_helpers_are_for_the_desktops_tests_only(self):
        face = FACE + "net/testing/\n"
        core = CORE | {"net/testing/relays.h"}
        self.assertEqual(problems(with_includes("apps/desktop/tests/chat_test.cpp",
                                                "net/testing/relays.h"), face, core), [])
        self.assertEqual(problems(with_includes("apps/desktop/chat/testing/src/relays.cpp",
                                                "net/testing/relays.h"), face, core), [])
        self.assertEqual(problems(with_includes("apps/desktop/unlock.cpp", "net/testing/relays.h"),
                                  face, core),
                         ["apps/desktop/unlock.cpp: includes messenger_app/net/testing/relays.h, a "
                          "test helper of the core, in production code"])

    def test_a_folder_of_the_face_holds_only_what_lies_below_it(self):
        self.assertEqual(problems(with_includes("apps/desktop/unlock.cpp", "profiles_old/x.h")),
                         ["apps/desktop/unlock.cpp: includes messenger_app/profiles_old/x.h, "
                          "which is not in the core's face"])

    def test_the_face_folder_is_the_face_without_a_line(self):
        self.assertEqual(problems(with_includes("apps/desktop/unlock.cpp", "face/groups.h")), [])
        self.assertEqual(problems(with_includes("apps/desktop/unlock.cpp", "faces/groups.h")),
                         ["apps/desktop/unlock.cpp: includes messenger_app/faces/groups.h, "
                          "which is not in the core's face"])

    def test_the_report_counts_production_includes_allowances_and_linked_libraries(self):
        desktop = with_includes("apps/desktop/tests/chat_test.cpp", "net/relay.h",
                                desktop=with_includes("apps/desktop/unlock.cpp", "face/groups.h"))
        desktop = with_includes("apps/desktop/sync.cpp", "chain/gateway.h", "net/relay.h",
                                desktop=desktop)
        lines = check_face.report(desktop, check_face.read_face(FACE),
                                  ({"messenger_app", "messenger_app_net", "messenger_app_chain"},
                                   {"messenger_app_net", "messenger_app_net_testing"}))
        self.assertEqual(lines[2:], [
            "desktop production includes of the core: 5; past its face: 2",
            "allowances: 1, naming 2 headers",
            "core libraries past the face the desktop's CMake names: 1 of 3 (messenger_app_net)"])

    def test_libraries_are_read_from_the_cmake_files(self):
        files = {
            "apps/messenger/net/CMakeLists.txt":
                "tavrin_library(messenger_app_net SOURCES a.cpp)\n"
                "tavrin_library(messenger_app_net_testing TESTING SOURCES b.cpp)\n",
            "apps/messenger/face/CMakeLists.txt":
                "tavrin_library(messenger_app_face DEPS messenger_app_net)\n",
            "apps/messenger/core/CMakeLists.txt":
                "tavrin_library(messenger_app_core SOURCES c.cpp DEPS messenger_app_face)\n",
            "apps/desktop/chat/CMakeLists.txt":
                "tavrin_library(app_lib_chat DEPS messenger_app_net messenger_app_face)\n"
                "target_link_libraries(app_lib_chat PRIVATE messenger_app_media)\n"
                "tavrin_library(app_lib_chat_testing TESTING SOURCES t.cpp DEPS messenger_app_core)\n"
                "tavrin_test(app_lib_chat_tests SOURCES t.cpp DEPS app_lib_chat messenger_app_net)\n"
                "target_link_libraries(program PRIVATE app_lib_chat messenger_app_core)\n",
        }
        with tree(files) as root:
            core, named, elsewhere = check_face.scan_libraries(root)
        self.assertEqual(core, {"messenger_app", "messenger_app_net", "messenger_app_core"})
        self.assertEqual(named, {"messenger_app_net", "messenger_app_face", "messenger_app_media"})
        self.assertEqual(elsewhere, {"messenger_app_core", "messenger_app_net"})

    def test_the_desktops_cmake_links_only_the_face(self):
        core = {"messenger_app", "messenger_app_net"}
        self.assertEqual(check_face.check_libraries(core, {"messenger_app_face",
                                                           "messenger_app_net_testing"}), [])
        self.assertEqual(check_face.check_libraries(core, {"messenger_app_face",
                                                           "messenger_app_net"}),
                         ["messenger_app_net: named by the desktop's CMake, which links the core "
                          "only through messenger_app_face"])

    def test_only_the_entry_and_test_code_link_the_core_behind_the_face(self):
        core = {"messenger_app", "messenger_app_net", "messenger_app_core"}
        self.assertEqual(check_face.check_libraries(core, {"messenger_app_face"},
                                                    {"messenger_app_core"}), [])
        self.assertEqual(
            check_face.check_libraries(core, {"messenger_app_core"}, {"messenger_app_net"}),
            ["messenger_app_core: named by a production library of the desktop; only the "
             "program's entry, which makes the one session, and test code link the core behind "
             "the face",
             "messenger_app_net: named by the desktop's CMake, which links the core only through "
             "messenger_app_face"])

    def test_the_face_library_has_no_source_file(self):
        face = "apps/messenger/face/"
        clean = {face + "CMakeLists.txt": "tavrin_library(messenger_app_face DEPS platform_base)\n",
                 face + "include/messenger_app/face/session.h": "",
                 face + "tests/session_test.cpp": "", face + "testing/src/fake.cpp": ""}
        with tree(clean) as root:
            self.assertEqual(check_face.check_face_library(root), [])
        sourced = dict(clean)
        sourced[face + "CMakeLists.txt"] = "tavrin_library(messenger_app_face SOURCES src/a.cpp)\n"
        sourced[face + "src/a.cpp"] = ""
        with tree(sourced) as root:
            self.assertEqual(check_face.check_face_library(root), [
                "apps/messenger/face/src/a.cpp: the face library has no source file; the "
                "families' implementation is messenger_app_core's (apps/messenger/core/)",
                "messenger_app_face: the face library has no source file, and its CMake lists "
                "SOURCES"])

    def test_only_the_cores_own_includes_are_read(self):
        text = ('#include "messenger_app/worker/handle.h"\n'
                '  #  include <messenger_app/chain/gateway.h>\n'
                '#include "app_lib/messenger_app/fake.h"\n'
                '#include "messenger_store/encrypted_db.h"\n'
                '// #include "messenger_app/commented/out.h"\n'
                'const char* k = "#include \\"messenger_app/in/a_string.h\\"";\n')
        self.assertEqual(check_face.core_includes(text), ["worker/handle.h", "chain/gateway.h"])

    def test_unreadable_faces(self):
        for text in ["messenger_app/worker/handle.h\n", "allow apps/desktop/a.cpp\n",
                     "allow apps/desktop/a.cpp: x.h\nallow apps/desktop/a.cpp: y.h\n",
                     "allow apps/desktop/a.cpp: x.h x.h\n", "a.h\na.h\n", "a.h b.h\n",
                     "store\n", "store a.cpp b.cpp\n", "core_session a.cpp\ncore_session a.cpp\n"]:
            with self.subTest(text):
                with self.assertRaises(check_face.FaceError):
                    check_face.read_face(text)

    def test_a_tree_is_read_from_its_files(self):
        files = {
            "apps/messenger/worker/include/messenger_app/worker/handle.h": "",
            "apps/messenger/net/testing/include/messenger_app/net/testing/relays.h": "",
            "apps/messenger/net/src/private.h": "",
            "apps/desktop/chat/src/chat.cpp": '#include "messenger_app/worker/handle.h"\n',
            "apps/desktop/chat/include/app_lib/chat.h": '#include "base/result.h"\n',
            "apps/desktop/ui/web/page.js": '#include "messenger_app/worker/handle.h"\n',
        }
        with tree(files) as root:
            desktop, core = check_face.scan_tree(root)
        self.assertEqual(desktop, {"apps/desktop/chat/src/chat.cpp": ["worker/handle.h"]})
        self.assertEqual(core, {"worker/handle.h", "net/testing/relays.h"})


REACH_FACE = """
store apps/desktop/backend/src/app_state.cpp
core_session apps/desktop/lan/src/rootless_walk.cpp
"""

# app_state.cpp still includes the profile's store and rootless_walk.cpp still calls the global
# session, as their lines say; run.cpp is the program's entry, which makes the session.
STORES = {"apps/desktop/backend/src/app_state.cpp": ["messenger_store/encrypted_db.h"]}
SESSIONS = {"apps/desktop/lan/src/rootless_walk.cpp": 3, check_face.ENTRY: 1}


class FixtureReach(unittest.TestCase):
    def test_the_stores_and_the_global_session_only_as_listed(self):
        walk = "apps/desktop/lan/src/rootless_walk.cpp"
        state = "apps/desktop/backend/src/app_state.cpp"
        cases = [
            ("as listed", STORES, SESSIONS, REACH_FACE, []),
            ("a new file including a store",
             dict(STORES, **{"apps/desktop/chat/src/send.cpp": ["messenger_vault/vault.h"]}),
             SESSIONS, REACH_FACE,
             ["apps/desktop/chat/src/send.cpp: includes messenger_vault/vault.h, a store that "
              "the core keeps; the desktop reads and writes the profile only through the core's "
              "face"]),
            ("the relay protocol, even in a listed file",
             {"apps/desktop/backend/src/app_state.cpp":
                  ["messenger_relay_protocol/mailbox.h", "messenger_store/encrypted_db.h"],
              "apps/desktop/lan/src/probe.cpp": ["messenger_relay_protocol/mailbox.h"]},
             SESSIONS, REACH_FACE + "store apps/desktop/lan/src/probe.cpp\n",
             ["apps/desktop/backend/src/app_state.cpp: includes messenger_relay_protocol/mailbox.h, "
              "the relay protocol that the core speaks; the desktop asks the core's face for what "
              "goes to a relay",
              "apps/desktop/lan/src/probe.cpp: includes messenger_relay_protocol/mailbox.h, the "
              "relay protocol that the core speaks; the desktop asks the core's face for what goes "
              "to a relay",
              "store apps/desktop/lan/src/probe.cpp: it no longer does; delete the line"]),
            ("a new file calling the global session", STORES,
             dict(SESSIONS, **{"apps/desktop/chat/src/send.cpp": 1}), REACH_FACE,
             [f"apps/desktop/chat/src/send.cpp: calls core_session(), which only the program's "
              f"entry ({check_face.ENTRY}) does; take the session the desktop's state was "
              "given"]),
            ("listed files that no longer need it", {}, {check_face.ENTRY: 1}, REACH_FACE,
             [f"store {state}: it no longer does; delete the line",
              f"core_session {walk}: it no longer does; delete the line"]),
            ("the entry listed", STORES, SESSIONS,
             REACH_FACE + f"core_session {check_face.ENTRY}\n",
             [f"core_session {check_face.ENTRY}: the program's entry needs no line; delete it"]),
        ]
        for what, stores, sessions, face, expected in cases:
            with self.subTest(what):
                self.assertEqual(check_face.check_reach(stores, sessions,
                                                        check_face.read_face(face)), expected)

    def test_only_production_code_and_real_calls_are_read(self):
        files = {
            "apps/desktop/backend/src/app_state.cpp":
                '#include "messenger_store/encrypted_db.h"\n#include <messenger_vault/vault.h>\n'
                '#include "messenger_store_extra/x.h"\n#include "messenger_relay_protocol/envelope.h"\n'
                '#include "messenger_app/face/testing/profile_store.h"\n#include "messenger_app/face/profile.h"\n'
                "// the program passes core_session(), a test its own\n"
                "Backend b(messenger_app::face::core_session());\n",
            "apps/desktop/backend/tests/app_state_test.cpp":
                '#include "messenger_store/encrypted_db.h"\nauto& s = core_session();\n',
            "apps/desktop/backend/src/state.h": "Session& core_session_given;\n",
        }
        with tree(files) as root:
            stores, sessions = check_face.scan_reach(root)
        self.assertEqual(stores, {"apps/desktop/backend/src/app_state.cpp":
                                  ["messenger_store/encrypted_db.h", "messenger_vault/vault.h",
                                   "messenger_relay_protocol/envelope.h",
                                   "messenger_app/face/testing/profile_store.h"]})
        self.assertEqual(sessions, {"apps/desktop/backend/src/app_state.cpp": 1})


class FixtureLibraries(unittest.TestCase):
    ALLOWED = {"core_crypto/random.h": "random bytes"}
    IDS = "apps/desktop/backend/src/ids.cpp"

    def test_only_the_allowed_utilities_of_libs_are_included(self):
        refused = ("{}: includes {}, a header of the core's libraries under libs/; the desktop "
                   "asks the core's face for what it does (ALLOWED_LIBRARY_HEADERS in "
                   "cmake/check_face.py names the plain utilities it includes itself)")
        probe = "apps/desktop/lan/src/probe.cpp"
        cases = [
            ("as allowed", {self.IDS: ["core_crypto/random.h"],
                            "apps/desktop/helpers/include/app_lib/token.h":
                                ["core_crypto/random.h"]}, []),
            ("another header of an allowed library",
             {self.IDS: ["core_crypto/random.h", "core_crypto/signatures.h",
                         "core_crypto/signatures.h"]},
             [refused.format(self.IDS, "core_crypto/signatures.h")]),
            ("a library's test helper and another library",
             {self.IDS: ["core_crypto/random.h"],
              probe: ["messenger_relay_client/testing/fake_relay.h",
                      "messenger_gateway_client/chain_profiles.h"]},
             [refused.format(probe, "messenger_relay_client/testing/fake_relay.h"),
              refused.format(probe, "messenger_gateway_client/chain_profiles.h")]),
            ("the stores and the relay protocol are the stores' rule",
             {self.IDS: ["core_crypto/random.h", "messenger_store/kv.h",
                         "messenger_relay_protocol/mailbox.h"]}, []),
            ("an allowed header no longer included", {probe: ["messenger_vault/vault.h"]},
             ["allowed library header core_crypto/random.h: no desktop production file "
              "includes it; delete it from ALLOWED_LIBRARY_HEADERS"]),
        ]
        for what, includes, expected in cases:
            with self.subTest(what):
                self.assertEqual(check_face.check_library_includes(includes, self.ALLOWED),
                                 expected)

    def test_the_libraries_and_the_desktops_production_includes_are_read_from_the_tree(self):
        files = {
            "libs/core-crypto/include/core_crypto/random.h": "",
            "libs/relay-client/testing/include/messenger_relay_client/testing/fake_relay.h": "",
            "libs/relay-client/src/private.h": "",
            "platform/http/include/http/client.h": "",
            self.IDS: '#include "core_crypto/random.h"\n#include <http/client.h>\n'
                      '#include "base/utf8.h"\n#include "app_lib/core_crypto.h"\n'
                      '// #include "core_crypto/signatures.h"\n'
                      '  #  include <messenger_relay_client/testing/fake_relay.h>\n',
            "apps/desktop/backend/include/app_lib/ids.h": '#include "core_crypto/signatures.h"\n',
            "apps/desktop/backend/tests/ids_test.cpp": '#include "core_crypto/signatures.h"\n',
            "apps/desktop/backend/testing/src/ids.cpp": '#include "core_crypto/signatures.h"\n',
            "apps/desktop/lan/src/plain.cpp": '#include "http/client.h"\n',
        }
        with tree(files) as root:
            self.assertEqual(check_face.library_folders(root),
                             {"core_crypto", "messenger_relay_client"})
            includes = check_face.scan_library_includes(root)
        self.assertEqual(includes, {
            self.IDS: ["core_crypto/random.h", "messenger_relay_client/testing/fake_relay.h"],
            "apps/desktop/backend/include/app_lib/ids.h": ["core_crypto/signatures.h"]})
        self.assertEqual(check_face.library_report(includes, self.ALLOWED),
                         "desktop production includes of the libraries under libs/: 3 in 2 "
                         "files; of the allowed utilities: 1 (core_crypto/random.h)")


class FixtureLibraryLinks(unittest.TestCase):
    def test_the_desktops_production_libraries_name_only_the_allowed_utilities_of_libs(self):
        files = {
            "libs/core-crypto/CMakeLists.txt":
                "tavrin_library(core_crypto SOURCES src/random.cpp)\n"
                "tavrin_library(core_crypto_testing TESTING SOURCES testing/keys.cpp)\n",
            "libs/messenger-store/CMakeLists.txt":
                "tavrin_library(messenger_store SOURCES src/kv.cpp)\n",
            "apps/desktop/backend/CMakeLists.txt":
                "tavrin_library(app_lib_backend SOURCES src/messenger_store.cpp\n"
                "  DEPS platform_base core_crypto messenger_app_face)\n"
                "target_link_libraries(app_lib_backend PRIVATE messenger_store core_crypto)\n"
                "tavrin_library(app_lib_backend_testing TESTING SOURCES t.cpp DEPS messenger_store)\n"
                "tavrin_test(app_lib_backend_tests SOURCES t.cpp DEPS messenger_store)\n",
            "apps/desktop/lan/CMakeLists.txt":
                "tavrin_library(app_lib_lan SOURCES src/lan.cpp DEPS core_crypto_testing)\n"
                "target_link_libraries(program PRIVATE messenger_store)\n",
        }
        with tree(files) as root:
            libraries, linked = check_face.scan_library_links(root)
        self.assertEqual(libraries, {"core_crypto", "messenger_store"})
        self.assertEqual(linked, {"apps/desktop/backend/CMakeLists.txt":
                                  ["core_crypto", "messenger_store"]})
        self.assertEqual(check_face.check_library_links(linked, {"core_crypto/random.h": ""}),
                         ["apps/desktop/backend/CMakeLists.txt: a production library of the "
                          "desktop names messenger_store, one of the core's libraries under libs/; "
                          "the desktop links the core only through messenger_app_face (and the "
                          "plain utilities of ALLOWED_LIBRARY_HEADERS)"])


class FanOut(unittest.TestCase):
    FILES = {
        "apps/face/include/face/session.h":
            '#include <vector>\n#include "face/texts.h"\n#include "detail.h"\n',
        "apps/face/include/face/detail.h": '#include "face/session.h"\n',
        "apps/face/include/face/texts.h": '#include "store/db.h"\n#include "face/detail.h"\n',
        "libs/store/include/store/db.h": '#if X\n#include "base/bytes.h"\n#endif\n',
        "platform/base/include/base/bytes.h": "#include <cstdint>\n",
        "platform/base/src/bytes.h": "",
    }

    def test_every_include_is_followed_once_through_the_include_folders(self):
        with tree(self.FILES) as root:
            pulled = check_face.fan_out(root, "apps/face/include/face/session.h")
        self.assertEqual(pulled, {"apps/face/include/face/detail.h",
                                  "apps/face/include/face/texts.h",
                                  "libs/store/include/store/db.h",
                                  "platform/base/include/base/bytes.h"})

    def test_growth_over_the_ceiling_is_refused(self):
        self.assertEqual(check_face.check_fan_out(4, ceiling=4), [])
        self.assertEqual(check_face.check_fan_out(3, ceiling=4), [])
        found = check_face.check_fan_out(5, ceiling=4)
        self.assertEqual(len(found), 1)
        self.assertIn("pulls in 5 of the project's headers, more than the 4", found[0])


class Figures(unittest.TestCase):
    def test_the_faces_methods_reexports_and_the_desktops_own_writes_are_counted(self):
        face = "apps/messenger/face/include/messenger_app/face/"
        files = {
            face + "session.h":
                '#include "messenger_app/face/texts.h"\n#include "messenger_store/db.h"\n'
                '#include "base/result.h"\n'
                "#include <string>\nusing messaging::Result;\nusing Id = messaging::Id;\n"
                "using namespace std::literals;\n"
                "using Edit = std::variant<Rename, face::Add>;\n"
                "using Reply = base::Result<void, std::string>;\n"
                "using Refresh = std::function<void(messenger_store::EncryptedDb&)>;\n"
                "class Texts {\n virtual ~Texts() = default;\n"
                " virtual Result send(messenger_store::EncryptedDb& db,\n   int a) = 0;\n"
                " virtual int count() const { return 0; }\n"
                " // virtual void gone(messenger_store::EncryptedDb& db) = 0;\n};\n",
            face + "texts.h": "",
            "libs/messenger-store/include/messenger_store/db.h": "",
            "platform/base/include/base/result.h": "",
            "apps/desktop/chat/src/send.cpp":
                "auto tx = db.immediate_tx();\nstore::put_blob(db, k, v);\n"
                "// put_blob(db, k, v) in a comment\n",
            "apps/desktop/chat/tests/send_test.cpp": "put_blob(db, k, v);\ndb.durable_tx();\n",
        }
        with tree(files) as root:
            self.assertEqual(check_face.face_figures(root),
                             {"methods": 2, "taking the store": 1, "using": 3,
                              "includes past the face": 1})
            self.assertEqual(check_face.desktop_writes(root), (1, 1))

    def test_a_new_reexport_or_include_past_the_face_is_refused(self):
        at = {"using": 3, "includes past the face": 2}
        self.assertEqual(check_face.check_face_headers(at, using_ceiling=3, include_ceiling=2), [])
        found = check_face.check_face_headers({"using": 4, "includes past the face": 3},
                                              using_ceiling=3, include_ceiling=2)
        self.assertEqual(len(found), 2)
        self.assertIn("re-export 4 internal names", found[0])
        self.assertIn("include 3 project headers past the face", found[1])


class TreeFace(unittest.TestCase):
    """The tree passes; a new desktop file past the face, or a new include past it, is refused."""
    source = None

    def setUp(self):
        if not self.source:
            self.skipTest("no --source given")
        with open(os.path.join(self.source, check_face.CORE, "face.txt"), encoding="utf-8") as f:
            self.face = check_face.read_face(f.read())
        self.desktop, self.core = check_face.scan_tree(self.source)

    def past_the_face(self):
        return next(h for h in sorted(self.core) if not check_face.in_face(h, self.face))

    def test_the_tree_passes(self):
        self.assertEqual(check_face.check(self.desktop, self.core, self.face), [])
        self.assertEqual(check_face.check_reach(*check_face.scan_reach(self.source), self.face),
                         [])
        self.assertEqual(check_face.check_fan_out(
            len(check_face.fan_out(self.source, check_face.SESSION_HEADER))), [])
        self.assertEqual(check_face.check_face_headers(check_face.face_figures(self.source)), [])
        self.assertEqual(check_face.check_library_includes(
            check_face.scan_library_includes(self.source)), [])
        self.assertEqual(check_face.check_library_links(
            check_face.scan_library_links(self.source)[1]), [])

    def test_a_new_desktop_include_of_a_library_under_libs_is_refused(self):
        includes = check_face.scan_library_includes(self.source)
        libraries = check_face.library_folders(self.source)
        self.assertTrue({"core_crypto", "messenger_gateway_client"} <= libraries, libraries)
        new = "apps/desktop/backend/src/new_command.cpp"
        includes[new] = ["core_crypto/random.h", "messenger_gateway_client/chain_profiles.h"]
        found = check_face.check_library_includes(includes)
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith(
            f"{new}: includes messenger_gateway_client/chain_profiles.h, a header of the core's "
            "libraries under libs/"), found[0])

    def test_a_new_desktop_file_past_the_face_is_refused(self):
        header = self.past_the_face()
        desktop = with_includes("apps/desktop/backend/src/new_command.cpp", "face/events.h",
                                header, desktop=self.desktop)
        self.assertEqual(check_face.check(desktop, self.core, self.face),
                         [f"apps/desktop/backend/src/new_command.cpp: includes "
                          f"messenger_app/{header}, which is not in the core's face"])

    def test_a_new_include_past_the_face_in_a_file_on_the_face_is_refused(self):
        on_face = next(path for path, headers in sorted(self.desktop.items())
                       if path not in self.face.allowed)
        header = self.past_the_face()
        found = check_face.check(with_includes(on_face, header, desktop=self.desktop), self.core,
                                 self.face)
        self.assertEqual(found, [f"{on_face}: includes messenger_app/{header}, which is not in "
                                 "the core's face"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source")
    known, rest = parser.parse_known_args()
    TreeFace.source = known.source
    unittest.main(argv=[sys.argv[0]] + rest)
