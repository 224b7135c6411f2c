#!/usr/bin/env python3
"""Refuses an #include that runs up a layer.

The layers are the upleech_module(...) calls of the top CMakeLists.txt, lowest
first: each names a folder and the folders it links. A file in a folder may
include headers of its own folder and of the folders it links, directly or
through them. A test under tests/<folder>/ may include what its folder may,
plus the tests' support headers, the helpers of other tests' folders (each
checked where it lives) and the host-file tool (tools/, which makes the
sample files tests read). Benchmarks, fuzz targets and examples stand
above everything.

    scripts/check-layers.py [SOURCE_ROOT]

It also refuses an include loop of any length among the files of a folder
(a file's .cpp and .h are one node): A including B.h while B includes A.h,
or A including B.h, B including C.h and C including A.h, and so on; each
loop is named by the include path that closes it. The lower file should
reach the higher through a hook set by the higher (as GetKey reaches the
sysop chat), or the function that makes the loop should move to the file of
its concern. The sets of files in KNOWN_LOOPS are loops already there, each
waiting to be broken; a new one stops the build.

Prints one line per wrong include (file:line: what it includes and why it may
not) and per include loop, and exits 1 when there is any.
"""
import pathlib
import re
import sys

MODULE_CALL = re.compile(r"^\s*upleech_module\((\w+)([^)]*)\)", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
TEST_EXTRAS = {"support", "tools"}

# Include loops already there, each pair of file stems in name order. A
# pair whose loop is broken is reported so that it can come off the list.
KNOWN_LOOPS = set()


def read_layers(root):
    text = (root / "CMakeLists.txt").read_text()
    links = {}
    for name, rest in MODULE_CALL.findall(text):
        links[name] = [dep for dep in rest.split() if dep in links]
    reach = {}
    for name, deps in links.items():  # declared lowest first
        closure = {name}
        for dep in deps:
            closure |= reach[dep]
        reach[name] = closure
    return reach


def folder_of_include(path, modules):
    first = path.split("/", 1)[0]
    return first if "/" in path and (first in modules or first == "support") else None


def allowed_for(rel, reach):
    parts = rel.parts
    if parts[0] in reach:
        return parts[0], reach[parts[0]]
    if parts[0] == "tests" and len(parts) > 2 and parts[1] in reach:
        return "tests/" + parts[1], reach[parts[1]] | TEST_EXTRAS
    return None, None


def stem_of(path):
    return path[:-len(pathlib.PurePosixPath(path).suffix)] if "." in path else path


def include_loops(includes):
    """includes maps a file stem (folder/name) to the stems its .cpp and .h
    include; returns every set of stems that reach each other through their
    includes (the graph's strongly connected components of more than one
    file), each as a frozenset."""
    index, low, on_stack, stack, loops = {}, {}, set(), [], set()
    counter = [0]

    def visit(stem):  # Tarjan's algorithm, with an explicit stack of iterators
        work = [(stem, iter(sorted(includes.get(stem, ()))))]
        index[stem] = low[stem] = counter[0]
        counter[0] += 1
        stack.append(stem)
        on_stack.add(stem)
        while work:
            node, targets = work[-1]
            for target in targets:
                if target not in includes or target == node:
                    continue
                if target not in index:
                    index[target] = low[target] = counter[0]
                    counter[0] += 1
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(includes[target]))))
                    break
                if target in on_stack:
                    low[node] = min(low[node], index[target])
            else:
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
                    if len(component) > 1:
                        loops.add(frozenset(component))

    for stem in sorted(includes):
        if stem not in index:
            visit(stem)
    return loops


def cycle_in(component, includes):
    """One include path through a loop's files, back to where it started."""
    start = min(component)
    path, seen = [start], {start}
    while True:
        step = sorted(t for t in includes[path[-1]] if t in component)
        back = start in step and len(path) > 1
        if back:
            return path + [start]
        step = [t for t in step if t not in seen] or [start]
        path.append(step[0])
        if step[0] == start:
            return path
        seen.add(step[0])


def loop_lines(includes):
    lines = []
    loops = include_loops(includes)
    for component in sorted(loops - KNOWN_LOOPS, key=sorted):
        lines.append(" -> ".join(cycle_in(component, includes)) +
                     " is an include loop: let the lower reach the higher through a hook, "
                     "or move the function that makes the loop to the file of its concern")
    for component in sorted(KNOWN_LOOPS - loops, key=sorted):
        if not all(stem in includes for stem in component):
            continue
        print(f"check-layers: {', '.join(sorted(component))} is no longer a loop; "
              "take it off KNOWN_LOOPS", file=sys.stderr)
    return lines


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    reach = read_layers(root)
    wrong = []
    includes = {}
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        rel = source.relative_to(root)
        if rel.parts[0].startswith("build"):
            continue
        layer, allowed = allowed_for(rel, reach)
        if layer is None:
            continue
        stem = rel.with_suffix("").as_posix()
        own = includes.setdefault(stem, set()) if not layer.startswith("tests/") else None
        for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            if layer.startswith("tests/") and (root / "tests" / match.group(1)).is_file():
                continue  # a test helper, checked where it lives
            if own is not None:
                own.add(stem_of(match.group(1)))
            target = folder_of_include(match.group(1), reach)
            if target is not None and target not in allowed:
                wrong.append(f"{rel}:{number}: includes {match.group(1)}, but {layer} "
                             f"may use only {', '.join(sorted(allowed))}")
    wrong += loop_lines(includes)
    for line in wrong:
        print(line, file=sys.stderr)
    if wrong:
        print(f"check-layers: {len(wrong)} include(s) running up a layer or in a loop "
              "(the layers are the upleech_module calls in CMakeLists.txt)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
