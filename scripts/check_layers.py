#!/usr/bin/env python3
"""Checks that the folders of src/ form layers.

src/CMakeLists.txt lists the folders bottom-up (set(kvd_folders ...)). A folder
may include and link only folders listed before it; its CMakeLists.txt builds
exactly one library of ours (kvd_library) and links exactly the folders it
includes. Prints every breach and exits 1; exits 0 when there is none.

usage: check_layers.py [SRC_DIR]
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
COMMENT = re.compile(r"#[^\n]*")


def folder_order(src):
    text = COMMENT.sub("", open(os.path.join(src, "CMakeLists.txt")).read())
    m = re.search(r"set\(\s*kvd_folders\s+([^)]*)\)", text)
    if not m:
        sys.exit("check_layers: no set(kvd_folders ...) in %s/CMakeLists.txt" % src)
    return m.group(1).split()


def owner(path, folders):
    """The listed folder a path under src/ belongs to (the longest prefix), or None."""
    best = None
    for f in folders:
        if (path == f or path.startswith(f + "/")) and (best is None or len(f) > len(best)):
            best = f
    return best


def library_calls(cmake_text):
    """(name, [linked names]) of every kvd_library(...) call."""
    out = []
    for m in re.finditer(r"\bkvd_library\s*\(([^)]*)\)", COMMENT.sub("", cmake_text)):
        words = m.group(1).split()
        linked, in_deps = [], False
        for w in words[1:]:
            if w in ("DEPS", "PRIVATE_DEPS"):
                in_deps = True
            elif w == "SOURCES":
                in_deps = False
            elif in_deps:
                linked.append(w)
        out.append((words[0], linked))
    return out


def find_cycles(edges):
    """Strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on_stack, cycles = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                cycles.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return cycles


def check(src):
    problems = []
    folders = folder_order(src)
    rank = {f: i for i, f in enumerate(folders)}
    for f in folders:
        if not os.path.isfile(os.path.join(src, f, "CMakeLists.txt")):
            problems.append("%s is listed but has no CMakeLists.txt" % f)

    # Folder -> folders it includes, with one example file each.
    includes = {f: {} for f in folders}
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), src)
            a = owner(rel, folders)
            if a is None:
                problems.append("%s lies in no folder listed in src/CMakeLists.txt" % rel)
                continue
            text = open(os.path.join(dirpath, name), errors="replace").read()
            for inc in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, inc)):
                    continue  # a system or generated header
                b = owner(inc, folders)
                if b is None:
                    problems.append("%s includes %s, which lies in no listed folder" % (rel, inc))
                elif b != a:
                    includes[a].setdefault(b, rel)

    for cycle in find_cycles({a: set(bs) for a, bs in includes.items()}):
        problems.append("folders include each other in a cycle: %s" % " <-> ".join(cycle))

    for a in folders:
        for b, example in sorted(includes[a].items()):
            if rank[b] > rank[a]:
                problems.append("%s includes %s, a folder above it (%s)" % (a, b, example))

    # Targets: one library per folder, linking exactly the folders it includes.
    target_folder, links = {}, {}
    for f in folders:
        path = os.path.join(src, f, "CMakeLists.txt")
        if not os.path.isfile(path):
            continue
        calls = library_calls(open(path).read())
        if len(calls) != 1:
            problems.append("%s builds %d libraries; a folder builds one" % (f, len(calls)))
        for name, linked in calls:
            target_folder[name] = f
            links.setdefault(f, []).extend(linked)
    for a in folders:
        linked = {target_folder[t] for t in links.get(a, []) if t in target_folder}
        for b in sorted(linked - {a}):
            if rank[b] > rank[a]:
                problems.append("%s links %s, a folder above it" % (a, b))
            elif b not in includes[a]:
                problems.append("%s links %s but includes nothing of it" % (a, b))
        for b in sorted(set(includes[a]) - linked):
            problems.append("%s includes %s (%s) but does not link it" % (a, b, includes[a][b]))
    return problems


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    problems = check(src)
    for p in problems:
        print("check_layers: " + p)
    if problems:
        return 1
    print("check_layers: %d folders, no cycle, every include and link points down" % len(folder_order(src)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
