"""The installed programs: `cmake --install` of the build tree into a
temporary prefix puts upleech, qvtype and qvhost in PREFIX/bin, one
compressed manual page each in PREFIX/share/man/man1 and the README,
changelog, licence and docs in PREFIX/share/doc/upleech, and the door kit's
libraries, headers, CMake package and pkg-config file; each page renders
without a warning, and the installed programs run from there.
"""

import glob
import gzip
import os
import re
import select
import subprocess
import tempfile
import time
import unittest

from harness import build_dir, source_dir

PROGRAMS = ("upleech", "qvtype", "qvhost")
DOC_DIR = "share/doc/upleech"

# What every door page must tell a sysop.
DOOR_PAGE_TERMS = [
    "SYSTEM", "QV_DRIVE_X", "QV_COM1", "QV_COM8", "telnet-listen:", "tcp-listen:",
    "telnet-fd:", "fd:", "tty:", "pty:", "stdio", ",utf8", "@base:irq", "8906", "COMSPEC",
    "QV_LOG", "CONFIG.node", "QVDOOR.node", "QVCAPnode.CAP", "EXIT STATUS",
    "2, 3, 4, 5, 15, 100, 101, 103",
]
PAGE_TERMS = {
    "upleech": DOOR_PAGE_TERMS + ["confcfg.node", "users.cnf", "SIGHUP", "SIGTERM", "--version",
                                  "--help", "DIAGNOSTICS", "--attach", "--nodes", "Ctrl-]", "QV_CONSOLE_DIR"],
    "qvtype": DOOR_PAGE_TERMS + [".PCB", ".bat", "--version", "--help", "QV_CONSOLE_DIR",
                                 "macros: @NAME@ and the other values", "Hello @NAME@!"],
    "qvhost": ["make-bbs", "show", "set", "add-user", "fill-users", "fields", "QV_DRIVE_X",
               "CONFIG.node", "QVDOOR.node", "confcfg.node", "users.cnf", "EXIT STATUS",
               "--version"],
}


def render(page, lang=None):
    """`man -l` of a page at 80 columns with warnings on: (code, text, warnings)."""
    env = {"PATH": "/usr/bin:/bin", "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "",
           "MANPAGER": "cat", "PAGER": "cat"}
    if lang:
        env["LANG"] = lang
    done = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True,
                          timeout=60)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode()


def plain(text):
    """man's output without overstrike (bold as c BS c, underline as _ BS c)."""
    return re.sub(r".\x08", "", text)


def kit_modules():
    """The kit's folders, as CMakeLists.txt lists them."""
    with open(os.path.join(source_dir(), "CMakeLists.txt")) as f:
        match = re.search(r"set\(UPLEECH_KIT_MODULES ([^)]*)\)", f.read())
    return match.group(1).split()


def public_headers():
    """The kit's public headers, as CMakeLists.txt lists them."""
    with open(os.path.join(source_dir(), "CMakeLists.txt")) as f:
        match = re.search(r"set\(UPLEECH_PUBLIC_HEADERS([^)]*)\)", f.read())
    return match.group(1).split()


# A call declared at a header's top level: "Type Name(" at the start of a line.
DECLARATION = re.compile(r"^(?:\[\[noreturn\]\]\s+)?(?:inline\s+|constexpr\s+)*(?:const\s+)?"
                         r"[\w:<>]+[\s*&]+([A-Z]\w*)\(")


def public_calls(header):
    """(name, documented) of each call the source header declares: documented
    when a comment stands on its line, or on the lines just above it (above
    the first of a group of declarations)."""
    with open(os.path.join(source_dir(), header)) as f:
        lines = f.read().splitlines()
    calls = []
    for i, line in enumerate(lines):
        match = DECLARATION.match(line)
        if not match:
            continue
        above = i - 1
        while above >= 0 and DECLARATION.match(lines[above]) and "//" not in lines[above]:
            above -= 1
        documented = "//" in line or (above >= 0 and (lines[above].lstrip().startswith("//") or
                                                       "//" in lines[above]))
        calls.append((match.group(1), documented))
    return calls


def kit_files(lib_dir, build_type_file):
    """Every file the kit installs, relative to the prefix."""
    files = ["%s/pkgconfig/upleech-kit.pc" % lib_dir]
    files += ["%s/cmake/upleech/%s" % (lib_dir, name) for name in
              ["upleechConfig.cmake", "upleechConfigVersion.cmake", "upleechTargets.cmake",
               build_type_file]]
    for module in kit_modules():
        files.append("%s/libupleech_%s.a" % (lib_dir, module))
    files += ["include/upleech/" + header for header in public_headers()]
    files.append("include/upleech/kit.h")
    kit_docs = "share/doc/upleech-dev/"
    files += [kit_docs + name for name in ("KIT.md", "copyright", "changelog.gz")]
    for where, _, names in os.walk(os.path.join(source_dir(), "examples")):
        files += [kit_docs + os.path.relpath(os.path.join(where, n), source_dir())
                  for n in names]
    return files


class Installed(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="upleech-install-")
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        done = subprocess.run(["cmake", "--install", build_dir(), "--prefix", cls.prefix],
                              capture_output=True, timeout=120)
        cls.install_output = done.stdout.decode() + done.stderr.decode()
        cls.install_code = done.returncode

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.assertEqual(self.install_code, 0, self.install_output)

    def installed_files(self):
        found = []
        for where, _, names in os.walk(self.prefix):
            found += [os.path.relpath(os.path.join(where, n), self.prefix) for n in names]
        return sorted(found)

    def page(self, program):
        return os.path.join(self.prefix, "share", "man", "man1", program + ".1.gz")

    def test_the_programs_pages_and_docs_and_nothing_else(self):
        docs = [os.path.relpath(path, source_dir())
                for pattern in ("docs/*.md", "docs/*.png")
                for path in glob.glob(os.path.join(source_dir(), pattern))
                if not path.endswith("/KIT.md")]  # the kit's own documentation
        self.assertIn("docs/CODEMAP.md", docs)
        installed = self.installed_files()
        # The library directory is lib, or lib/<triplet> under /usr; the
        # exported targets' file is named after the build type.
        common = [name for name in installed if name.endswith("/libupleech_common.a")]
        self.assertEqual(len(common), 1, installed)
        lib_dir = os.path.dirname(common[0])
        per_type = [os.path.basename(name) for name in installed
                    if re.fullmatch(r".*/cmake/upleech/upleechTargets-\w+\.cmake", name)]
        self.assertEqual(len(per_type), 1, installed)
        expected = sorted(["bin/" + p for p in PROGRAMS] +
                          ["share/man/man1/%s.1.gz" % p for p in PROGRAMS] +
                          ["%s/%s" % (DOC_DIR, name) for name in
                           ["README.md", "CHANGELOG.md", "copyright", "changelog.gz"] + docs] +
                          ["share/lintian/overrides/upleech"] +
                          kit_files(lib_dir, per_type[0]))
        self.assertEqual(installed, expected)
        self.assertNotIn("report", kit_modules())
        self.assertNotIn("tools", kit_modules())
        for program in PROGRAMS:
            path = os.path.join(self.prefix, "bin", program)
            self.assertTrue(os.access(path, os.X_OK), path)

    def test_only_the_public_headers_are_installed_and_the_manual_names_them(self):
        with open(os.path.join(source_dir(), "docs", "KIT.md")) as f:
            manual = f.read()
        headers = sorted(name[len("include/upleech/"):] for name in self.installed_files()
                         if name.startswith("include/"))
        self.assertEqual(headers, sorted(public_headers() + ["kit.h"]))
        for internal in ("pc/io_bus.h", "pc/uart16550.h", "serial/uart_registers.h",
                         "door/kit_state.h", "pc/trace.h", "view/term_view.h"):
            self.assertNotIn(internal, headers)
        for header in headers:
            with self.subTest(header=header):
                self.assertIn("<upleech/%s>" % header, manual)

    def test_every_public_call_is_documented_in_its_header_and_the_manual(self):
        with open(os.path.join(source_dir(), "docs", "KIT.md")) as f:
            manual = f.read()
        for header in public_headers():
            calls = public_calls(header)
            for name, documented in calls:
                with self.subTest(header=header, call=name):
                    self.assertTrue(documented, "%s declares %s without a comment" % (header, name))
                    self.assertRegex(manual, r"`[^`]*\b%s\b[^`]*`" % name,
                                     "docs/KIT.md does not name %s (%s)" % (name, header))
        self.assertIn("GetKeyWithin", [name for name, _ in public_calls("door/door_calls.h")])

    def test_installed_headers_include_the_kit_only_as_upleech(self):
        """Each installed header includes the kit's headers as <upleech/...>
        and only public ones, so that include/ alone on the path builds."""
        for header in public_headers():
            with open(os.path.join(self.prefix, "include", "upleech", header)) as f:
                text = f.read()
            with self.subTest(header=header):
                self.assertNotRegex(text, r'#include "')
                for included in re.findall(r"#include <upleech/([^>]+)>", text):
                    self.assertIn(included, public_headers())

    def test_the_docs_are_the_sources_and_the_licence_is_mit(self):
        for name in ["README.md", "CHANGELOG.md", "docs/report.png"]:
            with self.subTest(name=name):
                with open(os.path.join(source_dir(), name), "rb") as f:
                    source = f.read()
                with open(os.path.join(self.prefix, DOC_DIR, name), "rb") as f:
                    self.assertEqual(f.read(), source)
        with open(os.path.join(self.prefix, DOC_DIR, "copyright")) as f:
            licence = f.read()
        self.assertIn("MIT License", licence)
        self.assertIn("Copyright (c) 2026 The upleech authors", licence)

    def test_every_page_renders_without_warnings(self):
        for program in PROGRAMS:
            page = self.page(program)
            for lang in ("C.UTF-8", None):
                with self.subTest(program=program, lang=lang):
                    code, text, warnings = render(page, lang)
                    self.assertEqual(code, 0, warnings)
                    self.assertEqual(warnings, "")
                    text = plain(text)
                    self.assertTrue(text.startswith(program.upper() + "(1)"), text[:200])
                    for line in text.splitlines():
                        self.assertLessEqual(len(line), 80, line)

    def test_every_page_is_clean_to_mandoc_lint(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                done = subprocess.run(["mandoc", "-T", "lint", "-W", "style", self.page(program)],
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(done.stdout + done.stderr, b"")

    def test_every_page_names_what_a_sysop_needs(self):
        for program in PROGRAMS:
            page = self.page(program)
            _, text, _ = render(page, "C.UTF-8")
            # Words broken at a line end come back whole.
            text = re.sub(r"\s+", " ", re.sub(r"(\w)[-\u2010]\n\s+(\w)", r"\1\2", plain(text)))
            for term in PAGE_TERMS[program]:
                with self.subTest(program=program, term=term):
                    self.assertIn(term, text)

    def test_man_finds_the_pages_under_the_prefix(self):
        env = {"PATH": "/usr/bin:/bin", "MANPATH": os.path.join(self.prefix, "share", "man")}
        for program in PROGRAMS:
            done = subprocess.run(["man", "-w", program], env=env, capture_output=True,
                                  timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.decode().strip(), self.page(program))

    def test_versions_agree_with_the_pages(self):
        versions = set()
        for program in PROGRAMS:
            done = subprocess.run([os.path.join(self.prefix, "bin", program), "--version"],
                                  capture_output=True, timeout=30)
            self.assertEqual(done.returncode, 0, done.stderr)
            match = re.fullmatch(r"%s (\d+\.\d+\.\d+)\n" % program, done.stdout.decode())
            self.assertIsNotNone(match, done.stdout)
            versions.add(match.group(1))
            with gzip.open(self.page(program), "rt") as f:
                title = f.readline()
            self.assertIn('"upleech %s"' % match.group(1), title)
        self.assertEqual(len(versions), 1, versions)

    def test_the_installed_programs_run_outside_the_build_tree(self):
        """qvhost builds a BBS, and the installed door runs the report on it
        for a caller on its standard input and output."""
        root = os.path.join(self.tmp.name, "bbs")
        bin_dir = os.path.join(self.prefix, "bin")
        env = {"PATH": bin_dir + ":/usr/bin:/bin"}
        made = subprocess.run(["qvhost", "make-bbs", root, "--node", "1", "--users", "5",
                               "--remote"], env=env, capture_output=True, timeout=60, cwd="/")
        self.assertEqual(made.returncode, 0, made.stderr)
        for line in made.stdout.decode().splitlines():  # export NAME='VALUE'
            name, _, value = line.replace("export ", "", 1).partition("=")
            env[name] = value.strip("'\"")
        env["QV_COM1"] = "stdio"
        env["QV_LOG"] = "stderr"
        errors = open(os.path.join(self.tmp.name, "stderr.txt"), "w+b")
        door = subprocess.Popen(["upleech", "1"], env=env, cwd=root, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=errors)
        try:
            # The caller's line stays open until the prompt is seen: an end
            # of file on the door's standard input is the caller hanging up.
            received = b""
            deadline = time.monotonic() + 30
            while b"Space to Resume" not in received and time.monotonic() < deadline:
                ready, _, _ = select.select([door.stdout], [], [], 0.5)
                if ready:
                    chunk = os.read(door.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    received += chunk
            self.assertIn(b"Space to Resume", received)
            door.stdin.write(b" ")
            door.stdin.flush()
            self.assertEqual(door.wait(30), 0)
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()
            door.stdin.close()
            door.stdout.close()
        errors.seek(0)
        self.assertRegex(errors.read().decode(),
                         r'upleech: node=1 user="[^"]+" end=normal seconds_left=\d+\n$')
        errors.close()

    def test_the_usage_banner_from_the_prefix(self):
        done = subprocess.run([os.path.join(self.prefix, "bin", "upleech")],
                              env={"PATH": "/usr/bin:/bin"}, capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0)
        self.assertIn("Usage  : DOORNAME <Node Number>", done.stderr.decode())


if __name__ == "__main__":
    unittest.main()
