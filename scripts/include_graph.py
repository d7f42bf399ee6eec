#!/usr/bin/env python3
"""The include graph of the source folders.

    scripts/include_graph.py [SRC]        (SRC defaults to the repository's src/)

Prints one line per folder -> folder edge with the number of #include lines behind it,
then the circles between folders (each set of folders that reach each other through
their includes), then the includes into driver/ from the folders below it, then the
includes that run up between the rooms of host/ (each room may include only the rooms
below it; the front ends are side by side), then the ways host/ reaches past the PC's
interface: an include of a header of pc/ that is not on HOST_PC_HEADERS (a chip, the
board), or any chain of includes that ends at pc/machine.h, which defines the board
(pc/front_end.h only names it, so that a field of the board or of a chip does not
compile in host/). Exits 1 when there is a circle or such an include, else 0.

A quoted include is looked for next to the including file first, then under SRC (the
include root); angle-bracket includes and files found in neither place are outside
the graph. A folder is a file's directory relative to SRC (host/web is a folder of its
own).
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# The show's folders that the driver calls: none of them may include the driver.
BELOW_DRIVER = ("scenes", "music", "blaster", "assets", "toolkit", "data")
# The rooms of the host from the bottom up; rooms of one rank are side by side.
HOST_ROOM_RANK = {
    "host/files": 0,
    "host/sound": 1,
    "host/options": 2,
    "host/session": 3,
    "host/headless": 4,
    "host/window": 4,
    "host/terminal": 4,
    "host/web": 4,
    "host": 5,
}
# What host/ may include from pc/: the front ends' interface and the headers of its
# types and helpers (virtual time, the keys, the sound stream's rate, the filters' math).
HOST_PC_HEADERS = ("pc/front_end.h", "pc/key_script.h", "pc/clock.h", "pc/audio.h",
                   "pc/bessel.h")
BOARD_HEADER = "pc/machine.h"


def folder_of(path, src):
    rel = os.path.relpath(os.path.dirname(path), src)
    return "." if rel == "." else rel.replace(os.sep, "/")


def top(folder):
    return folder.split("/")[0]


def resolve(name, including, src):
    for base in (os.path.dirname(including), src):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def scan(src):
    """Edges {(from, to): count}, the includes behind each as (file, line, name), and
    each file's includes that resolve, as {file: [(line, target)]} (paths below src)."""
    edges = {}
    sites = {}
    folders = set()
    includes = {}
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, f)
            here = folder_of(path, src)
            folders.add(here)
            mine = includes.setdefault(os.path.relpath(path, src).replace(os.sep, "/"), [])
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(m.group(1), path, src)
                    if target is None:
                        continue
                    mine.append((number, os.path.relpath(target, src).replace(os.sep, "/")))
                    there = folder_of(target, src)
                    if there == here:
                        continue
                    key = (here, there)
                    edges[key] = edges.get(key, 0) + 1
                    sites.setdefault(key, []).append(
                        (os.path.relpath(path, src), number, m.group(1)))
    return folders, edges, sites, includes


def past_the_interface(includes):
    """The host's includes of pc/ beyond HOST_PC_HEADERS, as (file, line, header), and
    the host's files that reach the board through a chain of includes, as (file, chain)."""
    direct, reached = [], []
    for path in sorted(includes):
        if path.split("/")[0] != "host":
            continue
        for number, target in includes[path]:
            if target.startswith("pc/") and target not in HOST_PC_HEADERS:
                direct.append((path, number, target))
        # breadth first, so that the chain named is a shortest one
        came_from = {path: None}
        queue = [path]
        while queue:
            here = queue.pop(0)
            if here == BOARD_HEADER:
                chain = []
                while here is not None:
                    chain.append(here)
                    here = came_from[here]
                reached.append((path, list(reversed(chain))[1:]))
                break
            for _, target in includes.get(here, []):
                if target not in came_from:
                    came_from[target] = here
                    queue.append(target)
    return direct, reached


def circles(folders, edges):
    """The strongly connected sets of more than one folder (Tarjan), each sorted."""
    successors = {f: [] for f in folders}
    for a, b in edges:
        successors.setdefault(a, []).append(b)
        successors.setdefault(b, [])
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(successors[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for v in sorted(successors):
        if v not in index:
            visit(v)
    return sorted(found)


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    src = os.path.normpath(src)
    if not os.path.isdir(src):
        print(f"include_graph: {src} is not a folder", file=sys.stderr)
        return 2
    folders, edges, sites, includes = scan(src)

    print(f"include graph of {src} (folder -> folder: #include lines)")
    width = max((len(a) for a, _ in edges), default=0)
    target_width = max((len(b) for _, b in edges), default=0)
    for (a, b), n in sorted(edges.items()):
        print(f"  {a:<{width}} -> {b:<{target_width}} {n:>3}")

    broken = False
    found = circles(folders, edges)
    if found:
        broken = True
        for group in found:
            print("circle: " + " ".join(group))
            members = set(group)
            for (a, b), where in sorted(sites.items()):
                if a in members and b in members:
                    for path, number, name in where:
                        print(f"  {path}:{number}: {name}")
    else:
        print("circles: none")

    into_driver = [(key, where) for key, where in sorted(sites.items())
                   if top(key[1]) == "driver" and top(key[0]) in BELOW_DRIVER]
    if into_driver:
        broken = True
        print("includes into driver/ from below it:")
        for _, where in into_driver:
            for path, number, name in where:
                print(f"  {path}:{number}: {name}")
    else:
        print("includes into driver/ from below it: none")

    def rank(folder):
        if folder in HOST_ROOM_RANK:
            return HOST_ROOM_RANK[folder]
        return 4.5 if top(folder) == "host" else None  # an unranked room: below main only

    upward = [(key, where) for key, where in sorted(sites.items())
              if rank(key[0]) is not None and rank(key[1]) is not None
              and rank(key[1]) >= rank(key[0])]
    if upward:
        broken = True
        print("includes up between the host's rooms:")
        for _, where in upward:
            for path, number, name in where:
                print(f"  {path}:{number}: {name}")
    else:
        print("includes up between the host's rooms: none")

    direct, reached = past_the_interface(includes)
    if direct:
        broken = True
        print("includes of pc/ from host/ beyond the front ends' interface:")
        for path, number, name in direct:
            print(f"  {path}:{number}: {name}")
    else:
        print("includes of pc/ from host/ beyond the front ends' interface: none")
    if reached:
        broken = True
        print(f"host/ files that reach the board ({BOARD_HEADER}):")
        for path, chain in reached:
            print(f"  {path}: " + " -> ".join(chain))
    else:
        print(f"host/ files that reach the board ({BOARD_HEADER}): none")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
