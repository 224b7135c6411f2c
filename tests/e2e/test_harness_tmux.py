"""The harness's tmux runs for a user tmux would start no shell for."""

import os
import unittest

from harness import run_tmux


class TmuxWithoutLoginShell(unittest.TestCase):
    def test_program_runs_when_the_shell_is_nologin(self):
        # SHELL naming nologin stands in for a user whose login shell is
        # nologin and whose SHELL is unset: tmux takes either as its shell.
        nologin = "/usr/sbin/nologin"
        if not os.access(nologin, os.X_OK):
            self.skipTest("no %s here" % nologin)
        env = dict(os.environ, SHELL=nologin)
        # The exit code comes only from the program itself having run.
        with run_tmux(["/bin/sh", "-c", "exit 3"], env=env) as run:
            self.assertEqual(run.wait_exit(timeout=10), 3)


if __name__ == "__main__":
    unittest.main()
