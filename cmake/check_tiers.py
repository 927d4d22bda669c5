#!/usr/bin/env python3
"""The direction check of the libraries' links.

Reads the link graph that the configure step writes (cmake/TavrinTiers.cmake) and the tier table
(cmake/tiers.txt), and refuses
  - a circle of libraries that need each other, directly or round a ring,
  - a library or program that links a library of a higher tier (test code has a tier of its own),
  - a library or program in a folder that the table gives no tier, and a folder line that holds
    none,
  - a library in a testing/ folder that is not marked as test code (tavrin_library's TESTING),
    which a production library could link without the check seeing test code,
  - an allowance of the table that no longer matches the graph, so that it is deleted once the
    fault it names is mended.
Prints one line per problem and exits 1 when there is any. --report prints the tiers with their
libraries' count and the longest chain of links.
"""

import argparse
import sys
from dataclasses import dataclass, field


KINDS = ("library", "program", "test-library", "test-program")


@dataclass
class Library:
    """A library or a program, as the graph names it."""
    name: str
    folder: str
    kind: str
    links: list

    @property
    def testing(self):
        return self.kind.startswith("test-")


@dataclass
class Table:
    tiers: list = field(default_factory=list)     # tier names, lowest first
    folders: dict = field(default_factory=dict)   # folder -> tier
    testing: str = None                           # the tier of test code
    cycles: dict = field(default_factory=dict)    # allowance name -> ring of libraries
    upward: list = field(default_factory=list)    # allowed (library, linked library)


class TableError(Exception):
    pass


def read_graph(text):
    graph = {}
    for number, line in enumerate(text.splitlines(), 1):
        words = line.split()
        if not words:
            continue
        if len(words) < 3 or words[2] not in KINDS:
            raise TableError(f"link graph line {number}: unreadable: {line}")
        graph[words[0]] = Library(words[0], words[1], words[2], words[3:])
    return graph


def read_table(text):
    """The table's lines: "tier NAME" starts a tier (lowest first) and each folder line after it
    puts that folder, with everything below it, in the tier; the line "TESTING" puts the test
    code there (test libraries and programs, wherever they live; without it, above every tier); "allow cycle NAME: A B C" accepts the ring A -> B -> C -> A, closed by C linking A, as
    long as A, B and C need no other library round a circle and no other circle is left without
    that link; "allow upward A -> B" accepts A linking the higher B. "#" starts a comment."""
    table = Table()
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        where = f"tier table line {number}"
        if words[0] == "tier" and len(words) == 2:
            if words[1] in table.tiers:
                raise TableError(f"{where}: tier {words[1]} named twice")
            table.tiers.append(words[1])
        elif words[:2] == ["allow", "cycle"] and len(words) >= 5 and words[2].endswith(":"):
            table.cycles[words[2][:-1]] = words[3:]
        elif words[:2] == ["allow", "upward"] and len(words) == 5 and words[3] == "->":
            table.upward.append((words[2], words[4]))
        elif len(words) == 1 and not words[0].startswith("allow"):
            if not table.tiers:
                raise TableError(f"{where}: {words[0]} before the first tier")
            if words[0] == "TESTING":
                if table.testing is not None:
                    raise TableError(f"{where}: TESTING placed twice")
                table.testing = table.tiers[-1]
                continue
            folder = words[0].rstrip("/")
            if folder in table.folders:
                raise TableError(f"{where}: folder {folder} placed twice")
            table.folders[folder] = table.tiers[-1]
        else:
            raise TableError(f"{where}: unreadable: {raw.strip()}")
    return table


def placing_folder(folder, table):
    """The table's folder that places `folder`: the longest that is it or holds it, or None."""
    best = None
    for placed in table.folders:
        if folder == placed or folder.startswith(placed + "/"):
            if best is None or len(placed) > len(best):
                best = placed
    return best


def strong_components(graph):
    """Tarjan's strongly connected components, iteratively; links to unknown names are ignored."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for root in graph:
        if root in index:
            continue
        work = [(root, iter(graph[root].links))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, links = work[-1]
            advanced = False
            for linked in links:
                if linked not in graph:
                    continue
                if linked not in index:
                    index[linked] = low[linked] = counter
                    counter += 1
                    stack.append(linked)
                    on_stack.add(linked)
                    work.append((linked, iter(graph[linked].links)))
                    advanced = True
                    break
                if linked in on_stack:
                    low[node] = min(low[node], index[linked])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.add(member)
                    if member == node:
                        break
                components.append(component)
    return components


def shortest_circle(component, graph):
    """The shortest circle through the first member of a strongly connected component."""
    start = min(component)
    came_from, frontier = {start: None}, [start]
    while frontier:
        nearer = []
        for node in frontier:
            for linked in sorted(graph[node].links):
                if linked == start:
                    circle = [node]
                    while came_from[circle[-1]] is not None:
                        circle.append(came_from[circle[-1]])
                    return circle[::-1] + [start]
                if linked in component and linked not in came_from:
                    came_from[linked] = node
                    nearer.append(linked)
        frontier = nearer
    return [start]


def ring_links_of(ring):
    return list(zip(ring, ring[1:] + ring[:1]))


def describe(library, placed):
    kind = "test code, " if library.testing else ""
    return f"{kind}{placed[library.name] or 'above every tier'}, {library.folder}"


def check(graph, table):
    problems = []
    rank = {tier: position for position, tier in enumerate(table.tiers)}
    rank[None] = len(table.tiers)  # test code without a TESTING line
    placed = {}
    for library in graph.values():
        folder = placing_folder(library.folder, table)
        if library.testing:
            placed[library.name] = table.testing
        elif "testing" in library.folder.split("/"):
            problems.append(f"{library.name} ({library.folder}): a library of a testing folder "
                            "not marked TESTING")
        elif folder is None:
            problems.append(f"{library.name} ({library.folder}): its folder has no tier in the table")
        else:
            placed[library.name] = table.folders[folder]
    used = {placing_folder(library.folder, table) for library in graph.values() if not library.testing}
    for folder in table.folders:
        if folder not in used:
            problems.append(f"tier table: folder {folder} holds no library or program")

    # An allowed ring's last library links its first: without those links no circle may be left,
    # and with them each ring is one strongly connected set of exactly its libraries.
    ring_links, closing = set(), set()
    for name, ring in table.cycles.items():
        for member in ring:
            if member not in graph:
                problems.append(f"allowance {name}: no library {member}")
        ring_links.update(ring_links_of(ring))
        closing.add((ring[-1], ring[0]))
    opened = {l.name: Library(l.name, l.folder, l.kind,
                              [linked for linked in l.links if (l.name, linked) not in closing])
              for l in graph.values()}
    for component in strong_components(opened):
        (first, *_) = component
        if len(component) > 1 or first in graph[first].links:
            problems.append("cycle: " + " -> ".join(shortest_circle(component, opened)))
    component_of = {member: frozenset(c) for c in strong_components(graph) for member in c}
    for name, ring in table.cycles.items():
        if any(a not in graph or b not in graph[a].links for a, b in ring_links_of(ring)):
            problems.append(f"allowance {name}: the graph no longer has this cycle; "
                            "delete the allowance")
        elif component_of[ring[0]] != frozenset(ring):
            extra = ", ".join(sorted(component_of[ring[0]] - frozenset(ring)))
            problems.append(f"allowance {name}: its circle now also takes in {extra}")

    met_upward = set()
    for library in graph.values():
        for linked in library.links:
            link = (library.name, linked)
            if library.name not in placed or linked not in placed or link in ring_links:
                continue
            if rank[placed[linked]] <= rank[placed[library.name]]:
                continue
            if link in table.upward:
                met_upward.add(link)
            else:
                problems.append(f"upward link: {library.name} ({describe(library, placed)}) "
                                f"links {linked} ({describe(graph[linked], placed)})")
    for link in table.upward:
        if link not in met_upward:
            problems.append(f"allowance upward {link[0]} -> {link[1]}: no such upward link any more; "
                            "delete the allowance")
    return problems


def report(graph, table):
    """Each tier's libraries and their folders, and the longest chain of links below a library of
    it (a circle counted as one step)."""
    components = strong_components(graph)
    component_of = {member: i for i, component in enumerate(components) for member in component}
    depth = {}
    for i, component in enumerate(components):  # Tarjan emits a component after those it links
        below = [depth[component_of[l]] + 1 for m in component for l in graph[m].links
                 if l in graph and component_of[l] != i]
        depth[i] = max(below, default=0)
    lines = []
    for tier in table.tiers:
        members = [l for l in graph.values() if l.kind == "library" and
                   table.folders.get(placing_folder(l.folder, table)) == tier]
        if tier == table.testing:
            members += [l for l in graph.values() if l.kind == "test-library"]
        if members:
            deepest = max(depth[component_of[l.name]] for l in members)
            lines.append(f"{tier}: {len(members)} libraries in "
                         f"{len({l.folder for l in members})} folders, deepest at {deepest}")
    libraries = [depth[component_of[l.name]] for l in graph.values() if l.kind.endswith("library")]
    lines.append(f"longest chain of links below a library: {max(libraries, default=0)}")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tiers", required=True, help="the tier table (cmake/tiers.txt)")
    parser.add_argument("--graph", required=True, help="the link graph of the build tree")
    parser.add_argument("--report", action="store_true", help="also print the tiers' sizes")
    arguments = parser.parse_args()
    try:
        with open(arguments.tiers, encoding="utf-8") as f:
            table = read_table(f.read())
        with open(arguments.graph, encoding="utf-8") as f:
            graph = read_graph(f.read())
    except (OSError, TableError) as error:
        print(error, file=sys.stderr)
        return 1
    problems = check(graph, table)
    for problem in problems:
        print(problem)
    if arguments.report:
        print("\n".join(report(graph, table)))
    if problems:
        print(f"{len(problems)} problems; tiers and allowances are in {arguments.tiers}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
