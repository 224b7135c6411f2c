"""A sanitizer's death under the sysop's terminal, end to end (sanitizer
builds only): build/upleech on a pseudo-terminal with its view up, a fault
made on request (UPLEECH_TEST_SANITIZER_FAULT, which only a sanitizer build
honours), and what the terminal shows afterwards.

The checker's report is written while standard error is held away from the
view; it must reach the terminal after the view has been left, and the
terminal must be in the state it was found in, for the address checker and
for the undefined-behaviour checker alike (GCC links the latter as a runtime
of its own).
"""

import tempfile
import unittest

import hostfiles_fixture as hf
from harness import run_door, run_tmux, sanitizer_build

LEAVE_VIEW = b"\x1b[?1049l"
USERS = [("USER%02d" % i, 1000000 * i, i, 500000 * i, i) for i in range(1, 4)]


def fault_env(root, kind, **more):
    """A local-mode BBS in root and the door's environment asking for fault kind."""
    bbs = hf.make_bbs(root, users=USERS, door=dict(local_mode=True, graphics="ANS"))
    return dict(bbs, UPLEECH_TEST_SANITIZER_FAULT=kind, **more)


@unittest.skipUnless(sanitizer_build(), "the fault is made only in a sanitizer build")
class SanitizerDeath(unittest.TestCase):

    CASES = [
        ("undefined", b"runtime error: signed integer overflow"),
        ("address", b"ERROR: AddressSanitizer: heap-buffer-overflow"),
    ]

    def run_fault(self, kind, env_extra):
        with tempfile.TemporaryDirectory(prefix="upleech-sanitizer-") as root:
            env = fault_env(root, kind, **env_extra)
            with run_door(["upleech", "1"], env=env, cwd=root, report_terminal=True,
                          sanitizer_report_expected=True) as run:
                code = run.wait_exit(timeout=60)
                return code, run

    def test_report_after_the_view_and_terminal_given_back(self):
        option_sets = [
            {},
            {"ASAN_OPTIONS": "abort_on_error=1:detect_leaks=0",
             "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"},
        ]
        for kind, report in self.CASES:
            for options in option_sets:
                with self.subTest(kind=kind, options=options):
                    code, run = self.run_fault(kind, options)
                    self.assertNotEqual(code, 0)
                    left = run.output.rfind(LEAVE_VIEW)
                    self.assertGreaterEqual(left, 0, "the view was never left")
                    self.assertGreater(run.output.find(report, left), left,
                                       run.output[-3000:].decode("utf-8", "replace"))
                    self.assertEqual(run.terminal_after.split(), run.terminal_before.split())
                    self.assertGreater(run.output.rfind(b"\x1b[?25h"),
                                       run.output.rfind(b"\x1b[?25l"))


    def test_a_leak_is_reported_after_the_view_when_the_door_ends(self):
        with tempfile.TemporaryDirectory(prefix="upleech-sanitizer-") as root:
            env = fault_env(root, "leak", ASAN_OPTIONS="detect_leaks=1:abort_on_error=1")
            with run_door(["upleech", "1"], env=env, cwd=root, report_terminal=True,
                          sanitizer_report_expected=True) as run:
                run.wait_for("Space to Resume", timeout=20)
                run.send(" ")
                self.assertNotEqual(run.wait_exit(timeout=60), 0)
                left = run.output.rfind(LEAVE_VIEW)
                self.assertGreaterEqual(left, 0)
                self.assertGreater(run.output.find(b"ERROR: LeakSanitizer", left), left)
                self.assertEqual(run.terminal_after.split(), run.terminal_before.split())

    def test_an_unlooked_for_report_fails_the_run_with_its_text(self):
        # On a pseudo-terminal and in tmux alike.
        runners = [
            ("pty", run_door, "undefined", "signed integer overflow"),
            ("tmux", run_tmux, "address", "heap-buffer-overflow"),
        ]
        for name, run_program, kind, text in runners:
            with self.subTest(runner=name, kind=kind):
                with tempfile.TemporaryDirectory(prefix="upleech-sanitizer-") as root:
                    with run_program(["upleech", "1"], env=fault_env(root, kind), cwd=root) as run:
                        with self.assertRaises(AssertionError) as failure:
                            run.wait_exit(timeout=60)
                self.assertIn(text, str(failure.exception))


class FaultNotMadeOnRequestElsewhere(unittest.TestCase):
    """Outside a sanitizer build the variable is nothing: the door runs its
    report as always."""

    @unittest.skipIf(sanitizer_build(), "a sanitizer build honours the variable")
    def test_the_variable_changes_nothing(self):
        with tempfile.TemporaryDirectory(prefix="upleech-sanitizer-") as root:
            with run_door(["upleech", "1"], env=fault_env(root, "undefined"), cwd=root) as run:
                run.wait_for("Space to Resume", timeout=20)
                run.send(" ")
                self.assertEqual(run.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
