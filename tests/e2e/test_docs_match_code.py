"""What the documents list by hand, checked against the code: the code
map names every source file of every folder (and nothing that is not
there), and the README, the manual page, the kit's manual and the code
map name every kind of caller's line the door knows (the README's table
no other)."""
import pathlib
import re
import subprocess
import tempfile
import unittest

import hostfiles_fixture as hf
from harness import binary, source_dir

SOURCE = pathlib.Path(source_dir())
SECTION = re.compile(r"^### `([a-z_]+)/`", re.M)
NAME = re.compile(r"`([A-Za-z0-9_.]+)`")


def codemap_sections():
    """folder -> the names in the first column of its table."""
    text = (SOURCE / "docs" / "CODEMAP.md").read_text()
    sections = {}
    parts = SECTION.split(text)
    for folder, body in zip(parts[1::2], parts[2::2]):
        body = re.split(r"\n##+ ", body, maxsplit=1)[0]
        names = set()
        for line in body.splitlines():
            cells = line.split("|")
            if len(cells) > 2 and not set(cells[1].strip()) <= set("-") and cells[1].strip() != "file":
                names |= set(NAME.findall(cells[1]))
        sections[folder] = names
    return sections


def sources_of(folder):
    return {p.name for p in (SOURCE / folder).iterdir() if p.suffix in (".h", ".cpp")}


def covered(name, files):
    """The files a code-map name stands for: `x.h` for itself, `x` for x.h and x.cpp."""
    if "." in name:
        return {name} & files
    return {name + ".h", name + ".cpp"} & files


def door_line_kinds():
    """The kinds the door itself names when QV_COM1 holds an unknown one."""
    with tempfile.TemporaryDirectory(prefix="upleech-docs-") as tmp:
        bbs = hf.make_bbs(tmp, users=[("Alice Archer", 1, 1, 1, 1)], door=dict(local_mode=False))
        env = dict(bbs, QV_COM1="nosuch:1")
        result = subprocess.run([binary("upleech"), "1"], env=env, cwd=tmp, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=30)
    match = re.search(rb"\(known: ([a-z, -]+)\)", result.stderr)
    if not match:
        raise AssertionError("no list of kinds in: %r" % result.stderr)
    return match.group(1).decode().split(", ")


class CodeMap(unittest.TestCase):
    def test_every_source_file_is_on_the_map_and_every_name_on_it_is_there(self):
        sections = codemap_sections()
        self.assertIn("door", sections)
        for folder, names in sorted(sections.items()):
            with self.subTest(folder=folder):
                files = sources_of(folder)
                missing = {n for n in names if not covered(n, files)}
                self.assertEqual(missing, set(), "named in docs/CODEMAP.md, not in %s/" % folder)
                shown = set().union(*(covered(n, files) for n in names)) if names else set()
                self.assertEqual(files - shown, set(), "in %s/, not in docs/CODEMAP.md" % folder)

    def test_every_library_folder_has_its_section(self):
        cmake = (SOURCE / "CMakeLists.txt").read_text()
        folders = set(re.findall(r"^\s*upleech_module\((\w+)", cmake, re.M)) - {"tools"}
        self.assertEqual(folders - set(codemap_sections()), set())

    def test_the_tools_row_names_every_tool_file(self):
        text = (SOURCE / "docs" / "CODEMAP.md").read_text()
        row = next(line for line in text.splitlines() if line.startswith("| `tools/` |"))
        names = set(NAME.findall(row))
        stems = {pathlib.Path(f).stem for f in sources_of("tools")}
        self.assertEqual({s for s in stems if s not in names and s + ".h" not in names}, set())


class LineKinds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kinds = door_line_kinds()

    def test_the_readme_table_lists_exactly_the_kinds(self):
        text = (SOURCE / "README.md").read_text()
        section = text.split("### The caller's line", 1)[1].split("\n### ", 1)[0]
        listed = set(re.findall(r"^\| `([a-z-]+)[:`]", section, re.M))
        self.assertEqual(listed, set(self.kinds))

    def test_every_manual_names_every_kind(self):
        documents = {
            "man/upleech.1": (SOURCE / "man" / "upleech.1").read_text().replace("\\-", "-"),
            "docs/KIT.md": (SOURCE / "docs" / "KIT.md").read_text(),
            "docs/CODEMAP.md": (SOURCE / "docs" / "CODEMAP.md").read_text(),
        }
        for name, text in documents.items():
            for kind in self.kinds:
                with self.subTest(document=name, kind=kind):
                    self.assertRegex(text, r"(?<![a-z-])%s(?![a-z-])" % re.escape(kind))


if __name__ == "__main__":
    unittest.main()
