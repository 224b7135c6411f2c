"""Escape sequences held in the host's directories (CONFIG's DoorFileDir
and ConfCfgDir, the SYSTEM variable) reach no terminal as control bytes:
the 'File Not Found' message, the run-time error and their hint lines show
them as \\xNN, on standard error and on the sysop's screen.
"""

import subprocess
import unittest

import hostfiles_fixture as hf
from harness import DoorPerTest, binary
from test_report_caller import USERS

# A title change (OSC), the bell ending it, and a screen clear.
HOSTILE = "\x1b]0;owned\x07\x1b[2J"
SHOWN = "\\x1B]0;owned\\x07\\x1B[2J"
SHOWN_UPPER = "\\x1B]0;OWNED\\x07\\x1B[2J"


class EscapesInPaths(DoorPerTest, unittest.TestCase):
    tmp_prefix = "ul-esc-"

    def bbs(self, config=None):
        return hf.make_bbs(self.tmp.name, users=list(USERS), door=dict(local_mode=True),
                           config=config)

    def run_door(self, env):
        done = subprocess.run([binary("upleech"), "1"], env=env, cwd=self.tmp.name,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        return done.returncode, done.stderr

    def assert_shown(self, err, message, hint_part):
        self.assertNotIn(b"\x1b", err)
        self.assertNotIn(b"\x07", err)
        text = err.decode("utf-8")
        self.assertIn(message, text.splitlines(), text)
        hint = text.splitlines()[text.splitlines().index(message) + 1]
        self.assertTrue(hint.startswith("hint: "), text)
        self.assertIn(hint_part, hint)

    def test_config_and_system_fields_are_shown_not_acted_on(self):
        cases = [
            ("DoorFileDir", dict(door_file_dir="C:\\" + HOSTILE), {}, 0,
             "\u25a0 File Not Found: C:\\" + SHOWN_UPPER + "\\QVDOOR.1", "/" + SHOWN),
            ("SYSTEM", {}, {"SYSTEM": "C:\\" + HOSTILE}, 0,
             "\u25a0 File Not Found: C:\\" + SHOWN_UPPER + "\\\\CONFIG.1", "/" + SHOWN),
            ("ConfCfgDir", dict(conf_cfg_dir="C:\\" + HOSTILE), {}, 3,
             "Runtime error 3: path not found: C:\\" + SHOWN + "\\confcfg.1", "/" + SHOWN),
        ]
        for label, config, env_change, code, message, hint_part in cases:
            with self.subTest(label):
                env = dict(self.bbs(config))
                env.pop("QV_COM1", None)
                env.update(env_change)
                got, err = self.run_door(env)
                self.assertEqual(got, code, err)
                self.assert_shown(err, message, hint_part)

    def test_the_sysops_screen_shows_the_run_time_error_without_its_escapes(self):
        """With the local screen up, the run-time error of a ConfCfgDir
        holding escapes is drawn on the sysop's screen as text."""
        env = dict(self.bbs(dict(conf_cfg_dir="C:\\" + HOSTILE)))
        env.pop("QV_COM1", None)
        door = self.start_on_pty("upleech", [1], env, self.tmp.name)
        door.wait_exit(20)
        self.assertNotIn(b"\x1b]0;owned", door.output)
        self.assertNotIn(b"owned\x07", door.output)
        self.assertIn(SHOWN.encode(), door.output)


if __name__ == "__main__":
    unittest.main()
