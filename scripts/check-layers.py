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

Prints one line per wrong include (file:line: what it includes and why it may
not) and exits 1 when there is any.
"""
import pathlib
import re
import sys

MODULE_CALL = re.compile(r"^\s*upleech_module\((\w+)([^)]*)\)", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
TEST_EXTRAS = {"support", "tools"}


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


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    reach = read_layers(root)
    wrong = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        rel = source.relative_to(root)
        if rel.parts[0].startswith("build"):
            continue
        layer, allowed = allowed_for(rel, reach)
        if layer is None:
            continue
        for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            if layer.startswith("tests/") and (root / "tests" / match.group(1)).is_file():
                continue  # a test helper, checked where it lives
            target = folder_of_include(match.group(1), reach)
            if target is not None and target not in allowed:
                wrong.append(f"{rel}:{number}: includes {match.group(1)}, but {layer} "
                             f"may use only {', '.join(sorted(allowed))}")
    for line in wrong:
        print(line, file=sys.stderr)
    if wrong:
        print(f"check-layers: {len(wrong)} include(s) running up a layer "
              "(the layers are the upleech_module calls in CMakeLists.txt)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
