#!/usr/bin/env python3
"""Bundles the web interface into the files that the desktop program embeds.

The interface is written as plain ES modules under a small set of rules that keep this tool
short and its output predictable:

  * imports stand at the start of a line, before any other code of the module:
      import { a, b as c } from "./x.js";
      import * as ns from "./x.js";
      import data from "./x.json";          (JSON data; `with { type: "json" }` may follow)
      import "./x.css";                      (a style sheet of the bundle that holds the module)
  * exports stand at the start of a line:
      export function f / export async function f / export class C / export const c
      export { a, b as c };
    (no default exports, no `export let` or `export var`: an importer takes a snapshot of the
    exported value, so a binding that changes later would not be seen)
  * a screen loaded on demand is reached by `import("./screens/Name.js")` with a literal path;
  * no import cycles, no `import.meta`, no identifiers starting with `__tavrin`.

A file that the build writes (the adapter's method table) is not in the sources: --generated
names the directory that holds such files, laid out as the sources are, and a module or style
sheet is found in one of the two, never in both.

The page bundle's default export is the entry module's exports.

Output, under --out: the page with its module script and style sheet renamed, the static files,
`assets/index-<hash>.js` and `.css` for everything the page needs at start, and for each screen
loaded on demand `assets/<Name>-<hash>.js` and, when it has styles, `.css`. The hash is the first
eight characters of the URL-safe base64 SHA-256 of the file. `manifest.txt` lists every served
path with its file and the CSP hash of every inline script (the page's and the injected ones).
"""

import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import sys


class BundleError(Exception):
    pass


IMPORT_FROM = re.compile(
    r'^import[ \t]+(?P<clause>[^;"\']*?)[ \t\n]+from[ \t]+(?P<q>["\'])(?P<specifier>[^"\']+)(?P=q)'
    r'(?:[ \t]+(?:with|assert)[ \t]*\{[^}]*\})?[ \t]*;?[ \t]*$',
    re.M,
)
IMPORT_BARE = re.compile(r'^import[ \t]+(?P<q>["\'])(?P<specifier>[^"\']+)(?P=q)[ \t]*;?[ \t]*$', re.M)
DYNAMIC_IMPORT = re.compile(r'(?<![\w$.])import\(\s*(?P<q>["\'])(?P<specifier>[^"\']+)(?P=q)\s*\)')
EXPORT_DECL = re.compile(
    r'^export[ \t]+(?P<kw>(?:async[ \t]+)?function\*?|class|const)[ \t]+(?P<name>[A-Za-z_$][\w$]*)',
    re.M,
)
EXPORT_LIST = re.compile(r'^export[ \t]*\{(?P<names>[^}]*)\}[ \t]*;?[ \t]*$', re.M)
ANY_EXPORT = re.compile(r'^export\b', re.M)
ANY_IMPORT = re.compile(r'(?<![\w$.])import\b')
IDENT = re.compile(r'^[A-Za-z_$][\w$]*$')
RESERVED = re.compile(r'__tavrin')
INLINE_SCRIPT = re.compile(r'<script>(?P<body>[\s\S]*?)</script>')
ANY_SCRIPT = re.compile(r'<script\b(?P<attrs>[^>]*)>')
MODULE_SCRIPT = re.compile(
    r'<script type="module" src="(?P<src>[^"]+)"></script>')


def content_hash(data: bytes) -> str:
    return base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode()[:8]


def csp_hash(text: str) -> str:
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def parse_names(text, what, where):
    """`a, b as c` -> [(a, a), (b, c)]."""
    pairs = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        words = part.split()
        if len(words) == 1 and IDENT.match(words[0]):
            pairs.append((words[0], words[0]))
        elif len(words) == 3 and words[1] == "as" and IDENT.match(words[0]) and IDENT.match(words[2]):
            pairs.append((words[0], words[2]))
        else:
            raise BundleError(f"{where}: cannot read the {what} list entry '{part}'")
    return pairs


class Sources:
    """The interface's sources and the files the build wrote beside them, under one set of ids."""

    def __init__(self, root, generated=None):
        self.roots = [os.path.abspath(root)] + ([os.path.abspath(generated)] if generated else [])

    def locate(self, mid, asked):
        """The file of the id `mid`; `asked` says where it was asked for, for the errors."""
        found = [r for r in self.roots if os.path.isfile(os.path.join(r, mid))]
        if not found:
            raise BundleError(f"{asked} names no file")
        if len(found) > 1:
            raise BundleError(f"{asked}: {mid} is both a source and a generated file")
        return os.path.join(found[0], mid)

    def id_of(self, path):
        for r in self.roots:
            if os.path.commonpath([path, r]) == r:
                return os.path.relpath(path, r).replace(os.sep, "/")
        raise BundleError(f"{path} is outside the interface sources")


class Module:
    def __init__(self, sources, path):
        self.sources = sources
        self.path = path
        self.id = sources.id_of(path)
        self.kind = os.path.splitext(path)[1]
        with open(path, encoding="utf-8") as f:
            self.source = f.read()
        self.static_deps = []   # module ids, in import order (scripts and JSON)
        self.styles = []        # style sheet ids, in import order
        self.lazy_deps = []     # module ids reached by import()
        self.code = None        # the factory body once transformed
        if self.kind == ".js":
            self._transform()
        elif self.kind == ".json":
            try:
                json.loads(self.source)
            except ValueError as e:
                raise BundleError(f"{self.id}: not JSON: {e}")

    def resolve(self, specifier):
        if not (specifier.startswith("./") or specifier.startswith("../")):
            raise BundleError(f"{self.id}: import '{specifier}' is not a relative path")
        target = os.path.normpath(os.path.join(os.path.dirname(self.id), specifier))
        if target == ".." or target.startswith("../") or os.path.isabs(target):
            raise BundleError(f"{self.id}: import '{specifier}' leaves the interface sources")
        return self.sources.locate(target, f"{self.id}: import '{specifier}'")

    def _transform(self):
        src = self.source
        if RESERVED.search(src):
            raise BundleError(f"{self.id}: identifiers starting with __tavrin are the bundler's")
        deps = []

        def static_import(m):
            target = self.resolve(m.group("specifier"))
            clause = m.group("clause").strip()
            kind = os.path.splitext(target)[1]
            deps.append(target)
            ref = f'__tavrin_require({json.dumps(self._id_of(target))})'
            if kind == ".json":
                if not IDENT.match(clause):
                    raise BundleError(f"{self.id}: JSON is imported as `import name from`")
                return f"const {clause} = {ref}.default;"
            if kind != ".js":
                raise BundleError(f"{self.id}: cannot import '{m.group('specifier')}' by name")
            ns = re.fullmatch(r"\*\s+as\s+([A-Za-z_$][\w$]*)", clause)
            if ns:
                return f"const {ns.group(1)} = {ref};"
            names = re.fullmatch(r"\{([^}]*)\}", clause, re.S)
            if not names:
                raise BundleError(f"{self.id}: unsupported import form '{clause}'")
            pairs = parse_names(names.group(1), "import", self.id)
            body = ", ".join(a if a == b else f"{a}: {b}" for a, b in pairs)
            return f"const {{ {body} }} = {ref};"

        def bare_import(m):
            target = self.resolve(m.group("specifier"))
            kind = os.path.splitext(target)[1]
            if kind == ".css":
                self.styles.append(self._id_of(target))
                return ""
            if kind == ".js":
                deps.append(target)
                return f'__tavrin_require({json.dumps(self._id_of(target))});'
            raise BundleError(f"{self.id}: cannot import '{m.group('specifier')}' for effect")

        def dynamic_import(m):
            target = self.resolve(m.group("specifier"))
            if not target.endswith(".js"):
                raise BundleError(f"{self.id}: only scripts are loaded on demand")
            self.lazy_deps.append(target)
            return f"__tavrin_load({json.dumps(self._id_of(target))})"

        src = IMPORT_FROM.sub(static_import, src)
        src = IMPORT_BARE.sub(bare_import, src)
        src = DYNAMIC_IMPORT.sub(dynamic_import, src)
        if ANY_IMPORT.search(src):
            line = src[: ANY_IMPORT.search(src).start()].count("\n") + 1
            raise BundleError(f"{self.id}:{line}: unsupported use of import")

        exported = []

        def export_decl(m):
            exported.append((m.group("name"), m.group("name")))
            return m.group(0)[len("export"):].lstrip()

        def export_list(m):
            exported.extend(parse_names(m.group("names"), "export", self.id))
            return ""

        src = EXPORT_DECL.sub(export_decl, src)
        src = EXPORT_LIST.sub(export_list, src)
        if ANY_EXPORT.search(src):
            line = src[: ANY_EXPORT.search(src).start()].count("\n") + 1
            raise BundleError(
                f"{self.id}:{line}: unsupported export (no default, let, var or re-export)")
        seen = set()
        for _, name in exported:
            if name in seen:
                raise BundleError(f"{self.id}: '{name}' is exported twice")
            seen.add(name)
        tail = "".join(f"__tavrin_exports.{b} = {a};\n" for a, b in exported)
        self.static_deps = deps
        self.code = src.rstrip() + "\n" + tail

    def _id_of(self, target):
        return self.sources.id_of(target)

    def factory(self):
        if self.kind == ".json":
            body = f"__tavrin_exports.default = {self.source.strip()};\n"
        else:
            body = self.code
        return (f"__tavrin_define({json.dumps(self.id)}, "
                f"function (__tavrin_exports, __tavrin_require, __tavrin_load) {{\n"
                f"{body}}});\n")


class Graph:
    def __init__(self, sources):
        self.sources = sources
        self.modules = {}
        self.styles = {}

    def module(self, path):
        mid = self.sources.id_of(path)
        if mid not in self.modules:
            m = Module(self.sources, path)
            self.modules[mid] = m
            for dep in m.static_deps + m.lazy_deps:
                self.module(dep)
            for style in m.styles:
                if style not in self.styles:
                    with open(self.sources.locate(style, f"{m.id}: style sheet"), encoding="utf-8") as f:
                        text = f.read()
                    if "@import" in text:
                        raise BundleError(f"{style}: @import is not bundled; import the file")
                    self.styles[style] = text
        return self.modules[mid]

    def closure(self, ids):
        """Modules statically reachable from `ids`, dependencies first; refuses cycles."""
        order, state = [], {}

        def visit(mid, trail):
            if state.get(mid) == "done":
                return
            if state.get(mid) == "open":
                cycle = " -> ".join(trail[trail.index(mid):] + [mid])
                raise BundleError(f"import cycle: {cycle}")
            state[mid] = "open"
            for dep in self.modules[mid].static_deps:
                visit(self.modules[mid]._id_of(dep), trail + [mid])
            state[mid] = "done"
            order.append(mid)

        for mid in ids:
            visit(mid, [])
        return order

    def lazy_entries(self):
        entries = []
        for m in self.modules.values():
            for dep in m.lazy_deps:
                lid = m._id_of(dep)
                if lid not in entries:
                    entries.append(lid)
        return sorted(entries)


RUNTIME_MAIN = r"""const __tavrin_factories = new Map();
const __tavrin_instances = new Map();
const __tavrin_pending = new Map();
function __tavrin_define(id, factory) {
  __tavrin_factories.set(id, factory);
}
function __tavrin_require(id) {
  let exports = __tavrin_instances.get(id);
  if (exports) return exports;
  const factory = __tavrin_factories.get(id);
  if (!factory) throw new Error(`module ${id} is not loaded`);
  exports = {};
  __tavrin_instances.set(id, exports);
  factory(exports, __tavrin_require, __tavrin_load);
  return Object.freeze(exports);
}
function __tavrin_stylesheet(file) {
  return new Promise((resolve, reject) => {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = new URL(file, import.meta.url).href;
    link.addEventListener("load", () => resolve(), { once: true });
    link.addEventListener("error", () => reject(new Error(`style sheet ${file} did not load`)), {
      once: true,
    });
    document.head.appendChild(link);
  });
}
// A screen's style sheet is in place before its module runs; a failed load may be retried.
function __tavrin_load(id) {
  const chunk = __tavrin_chunks[id];
  if (!chunk) return Promise.resolve().then(() => __tavrin_require(id));
  let pending = __tavrin_pending.get(id);
  if (!pending) {
    pending = (async () => {
      if (chunk.style) await __tavrin_stylesheet(chunk.style);
      const loaded = await import(new URL(chunk.script, import.meta.url).href);
      loaded.install(__tavrin_define);
      return __tavrin_require(id);
    })();
    pending.catch(() => __tavrin_pending.delete(id));
    __tavrin_pending.set(id, pending);
  }
  return pending;
}
"""


def write(out, rel, data: bytes):
    path = os.path.join(out, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def bundle(root, page, statics, injected, out, generated=None):
    root = os.path.abspath(root)
    shutil.rmtree(out, ignore_errors=True)
    with open(os.path.join(root, page), encoding="utf-8") as f:
        html = f.read()
    for m in ANY_SCRIPT.finditer(html):
        attrs = m.group("attrs").strip()
        if attrs and not re.fullmatch(r'type="module" src="[^"]+"', attrs):
            raise BundleError(f"{page}: script element with attributes '{attrs}'")
    entries = MODULE_SCRIPT.findall(html)
    if len(entries) != 1:
        raise BundleError(f"{page}: expected exactly one module script, found {len(entries)}")
    graph = Graph(Sources(root, generated))
    entry = graph.module(os.path.normpath(os.path.join(root, entries[0])))

    # What the page needs at start, plus every module that two screens share.
    main_roots = [entry.id]
    while True:
        main = graph.closure(main_roots)
        owners = {}
        for lazy in graph.lazy_entries():
            if lazy in main:
                continue
            for mid in graph.closure([lazy]):
                if mid not in main:
                    owners.setdefault(mid, set()).add(lazy)
        shared = [mid for mid, o in owners.items() if len(o) > 1 and mid not in main_roots]
        if not shared:
            break
        main_roots += sorted(shared)

    def styles_of(ids):
        seen = []
        for mid in ids:
            for style in graph.modules[mid].styles:
                if style not in seen:
                    seen.append(style)
        return "".join(graph.styles[s].rstrip() + "\n" for s in seen)

    manifest = []
    chunks = {}
    stems = set()
    for lazy in graph.lazy_entries():
        if lazy in main:
            continue
        stem = os.path.splitext(os.path.basename(lazy))[0]
        if stem in stems:
            raise BundleError(f"two screens loaded on demand are named {stem}")
        stems.add(stem)
        ids = [mid for mid in graph.closure([lazy]) if mid not in main]
        script = ("export function install(__tavrin_define) {\n"
                  + "".join(graph.modules[mid].factory() for mid in ids) + "}\n").encode()
        chunk = {"script": f"./{stem}-{content_hash(script)}.js", "style": None}
        write(out, "assets/" + chunk["script"][2:], script)
        manifest.append(("/assets/" + chunk["script"][2:], "assets/" + chunk["script"][2:]))
        css = styles_of(ids).encode()
        if css:
            chunk["style"] = f"./{stem}-{content_hash(css)}.css"
            write(out, "assets/" + chunk["style"][2:], css)
            manifest.append(("/assets/" + chunk["style"][2:], "assets/" + chunk["style"][2:]))
        chunks[lazy] = chunk

    main_js = ("// The interface, bundled from its modules; screens load on demand.\n"
               f"const __tavrin_chunks = {json.dumps(chunks, indent=2, sort_keys=True)};\n"
               + RUNTIME_MAIN
               + "".join(graph.modules[mid].factory() for mid in main)
               # The entry's exports are the bundle's default export, so a test harness that
               # imports the bundle again reaches the running page's modules.
               + f"export default __tavrin_require({json.dumps(entry.id)});\n").encode()
    main_css = styles_of(main).encode()
    js_name = f"assets/index-{content_hash(main_js)}.js"
    css_name = f"assets/index-{content_hash(main_css)}.css"
    write(out, js_name, main_js)
    write(out, css_name, main_css)
    html = MODULE_SCRIPT.sub(
        f'<script type="module" src="./{js_name}"></script>\n'
        f'    <link rel="stylesheet" href="./{css_name}" />', html)
    write(out, "index.html", html.encode())
    manifest = [("/index.html", "index.html"), ("/" + js_name, js_name),
                ("/" + css_name, css_name)] + manifest
    for static in statics:
        with open(os.path.join(root, static), "rb") as f:
            write(out, static, f.read())
        manifest.append(("/" + static, static))

    hashes = [csp_hash(m.group("body")) for m in INLINE_SCRIPT.finditer(html)]
    for script in injected:
        with open(os.path.join(root, script), encoding="utf-8") as f:
            hashes.append(csp_hash(f.read()))
    lines = [f"asset {path} {file}" for path, file in manifest]
    lines += [f"script-hash {h}" for h in hashes]
    write(out, "manifest.txt", ("\n".join(lines) + "\n").encode())


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", required=True, help="the interface sources")
    p.add_argument("--page", default="index.html")
    p.add_argument("--static", action="append", default=[], help="a file served as it is")
    p.add_argument("--injected", action="append", default=[],
                   help="a script that the shell puts into the page")
    p.add_argument("--generated", help="the files the build wrote, laid out as the sources")
    p.add_argument("--out", required=True)
    a = p.parse_args()
    try:
        bundle(a.root, a.page, a.static, a.injected, a.out, a.generated)
    except (BundleError, OSError, UnicodeDecodeError) as e:
        print(f"bundle: {e}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
