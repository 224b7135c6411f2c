"""The layer check (scripts/check-layers.py) over small trees: an include
running up a layer is refused with its file and line, as is an include loop
of any length among the files of a folder (named by the path that closes
it); includes down the layers and test helpers pass, and the real tree
passes."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ.get("UPLEECH_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SCRIPT = SOURCE / "scripts" / "check-layers.py"

LAYERS = """upleech_module(common)
upleech_module(os common)
upleech_module(pc os common PkgConfig::NCURSESW)
upleech_module(door pc os)
"""


def run_check(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)],
                          capture_output=True, text=True, check=False)


class LayerCheck(unittest.TestCase):
    def make_tree(self, files):
        root = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        (root / "CMakeLists.txt").write_text(LAYERS)
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return root

    def test_cases(self):
        cases = [
            # (files, refused, expected in the message)
            ({"door/a.cpp": '#include "pc/b.h"\n#include "common/c.h"\n'}, False, ""),
            ({"pc/b.cpp": '#include <vector>\n\n#include "door/a.h"\n'}, True,
             "pc/b.cpp:3: includes door/a.h"),
            ({"os/x.h": '#  include "pc/b.h"\n'}, True, "os/x.h:1: includes pc/b.h"),
            ({"common/x.h": '#include "b.h"\n'}, False, ""),
            ({"tests/pc/t.cpp": '#include "support/s.h"\n#include "pc/b.h"\n'}, False, ""),
            ({"tests/pc/t.cpp": '#include "door/a.h"\n'}, True, "tests/pc/t.cpp:1"),
            ({"tests/pc/t.cpp": '#include "door/helper.h"\n', "tests/door/helper.h": ""}, False, ""),
            ({"bench/b.cpp": '#include "door/a.h"\n'}, False, ""),
            # include loops among the files of a folder, of any length
            ({"door/a.cpp": '#include "door/b.h"\n', "door/b.cpp": '#include "door/a.h"\n'},
             True, "door/a -> door/b -> door/a is an include loop"),
            ({"door/a.h": '#include "door/b.h"\n', "door/b.cpp": '#include "door/a.h"\n'},
             True, "door/a -> door/b -> door/a is an include loop"),
            ({"door/a.cpp": '#include "door/b.h"\n', "door/b.h": '#include "door/c.h"\n',
              "door/c.cpp": '#include "door/a.h"\n'},
             True, "door/a -> door/b -> door/c -> door/a is an include loop"),
            ({"door/a.cpp": '#include "door/b.h"\n#include "door/d.h"\n',
              "door/b.cpp": '#include "door/c.h"\n', "door/c.cpp": '#include "door/d.h"\n',
              "door/d.h": '#include "door/b.h"\n'},
             True, "door/b -> door/c -> door/d -> door/b is an include loop"),
            ({"door/a.cpp": '#include "door/b.h"\n', "door/b.cpp": '#include "door/c.h"\n',
              "door/c.cpp": '#include "door/d.h"\n', "door/a.h": '#include "door/d.h"\n'},
             False, ""),
            ({"door/a.cpp": '#include "door/a.h"\n#include "door/b.h"\n',
              "door/b.cpp": '#include "door/b.h"\n#include "door/c.h"\n'}, False, ""),
            ({"door/a.cpp": '#include "door/b.h"\n', "tests/door/b.cpp": '#include "door/a.h"\n'},
             False, ""),
        ]
        for files, refused, message in cases:
            with self.subTest(files=files):
                result = run_check(self.make_tree(files))
                self.assertEqual(result.returncode, 1 if refused else 0, result.stderr)
                self.assertIn(message, result.stderr)

    def test_the_tree_keeps_the_rule(self):
        result = run_check(SOURCE)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
