"""The door kit as a door author gets it: `cmake --install` of the kit into
a temporary prefix, the example doors under examples/ built from there in a
separate CMake project (find_package(upleech)) and with pkg-config
(upleech-kit.pc), and each run on a sample BBS made by qvhost make-bbs with
a telnet caller on a socket.
"""

import os
import re
import socket
import subprocess
import tempfile
import unittest

import places
from harness import TelnetCaller, binary, build_dir, free_tcp_port, sanitizer_build, source_dir

SANITIZER_FLAGS = "-fsanitize=address,undefined" if sanitizer_build() else ""
DOORS = ("hello_door", "news_door", "menu_door")


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, timeout=600, **kwargs)
    return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")


class KitExamples(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="upleech-kit-")
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        cls.failure = None
        steps = []
        steps.append(["cmake", "--install", build_dir(), "--prefix", cls.prefix, "--component", "kit"])
        cmake_dir = os.path.join(cls.tmp.name, "with-cmake")
        steps.append(["cmake", "-S", os.path.join(source_dir(), "examples"), "-B", cmake_dir,
                      "-DCMAKE_PREFIX_PATH=" + cls.prefix, "-DCMAKE_BUILD_TYPE=Debug",
                      "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror " + SANITIZER_FLAGS,
                      "-DCMAKE_EXE_LINKER_FLAGS=" + SANITIZER_FLAGS])
        steps.append(["cmake", "--build", cmake_dir])
        cls.pc_dir = os.path.join(cls.tmp.name, "with-pkg-config")
        os.makedirs(cls.pc_dir)
        steps.append(["make", "-f", os.path.join(source_dir(), "examples", "Makefile"),
                      "-C", cls.pc_dir, "CXXFLAGS=-O1 -Wall -Wextra -Werror " + SANITIZER_FLAGS,
                      "LDFLAGS=" + SANITIZER_FLAGS])
        libdirs = []
        for args in steps:
            env = dict(os.environ)
            if args[0] == "make":
                libdirs = [os.path.join(where, "pkgconfig") for where, dirs, _ in os.walk(cls.prefix)
                           if "pkgconfig" in dirs]
                env["PKG_CONFIG_PATH"] = ":".join(libdirs)
            code, output = run(args, env=env)
            if code != 0:
                cls.failure = "%s failed:\n%s" % (" ".join(args), output[-4000:])
                return
        cls.doors = {
            "cmake": {name: os.path.join(cmake_dir, name) for name in DOORS},
            "pkg-config": {name: os.path.join(cls.pc_dir, name) for name in DOORS},
        }

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        if self.failure:
            self.fail(self.failure)

    def test_add_subdirectory_gives_the_same_targets(self):
        """A door's own project that takes the kit's source tree in with
        add_subdirectory configures, upleech::kit and all."""
        project = os.path.join(self.tmp.name, "subdir-project")
        os.makedirs(project, exist_ok=True)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\n"
                    "project(my_door LANGUAGES C CXX)\n"
                    "set(UPLEECH_TESTS OFF CACHE BOOL \"\")\n"
                    "set(UPLEECH_BENCH OFF CACHE BOOL \"\")\n"
                    "add_subdirectory(%s upleech)\n"
                    "add_executable(hello_door %s)\n"
                    "target_link_libraries(hello_door PRIVATE upleech::kit)\n"
                    % (source_dir(), os.path.join(source_dir(), "examples", "hello", "hello_door.cpp")))
        code, output = run(["cmake", "-G", "Unix Makefiles", "-S", project, "-B",
                            os.path.join(project, "build")])
        self.assertEqual(code, 0, output)
        with open(os.path.join(project, "build", "Makefile")) as f:
            self.assertIn("hello_door", f.read())

    def make_bbs(self):
        root = tempfile.mkdtemp(dir=self.tmp.name)
        code, output = run([binary("qvhost"), "make-bbs", root, "--node", "1", "--users", "5",
                            "--remote"], cwd="/")
        self.assertEqual(code, 0, output)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("QV_COM") and not k.startswith("QV_DRIVE_")}
        for line in output.splitlines():
            match = re.fullmatch(r"export (\w+)='(.*)'", line)
            if match:
                env[match.group(1)] = match.group(2)
        code, shown = run([binary("qvhost"), "show", os.path.join(root, "NODE1", "QVDOOR.1")],
                          env=env)
        self.assertEqual(code, 0, shown)
        user = re.search(r'UserName\s+= "([^"]*)"', shown).group(1)
        time_left = int(re.search(r"TimeLeft\s+= (-?\d+)", shown).group(1))
        return root, env, user, time_left

    def start_door(self, program, root, env):
        port = free_tcp_port()
        env = dict(env, QV_COM1="telnet-listen:127.0.0.1:%d" % port, QV_CONSOLE="off",
                   QV_LOG="stderr")
        door = subprocess.Popen([program, "1"], env=env, cwd=root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, door)
        caller = TelnetCaller("127.0.0.1", port)
        self.addCleanup(caller.close)
        return door, caller

    def stop(self, door):
        if door.poll() is None:
            door.kill()
        door.wait()
        door.stderr.close()

    def test_hello_greets_the_caller_asks_and_pauses(self):
        for build in ("cmake", "pkg-config"):
            with self.subTest(build=build):
                root, env, user, _ = self.make_bbs()
                first = user.split(" ")[0]
                door, caller = self.start_door(self.doors[build]["hello_door"], root, env)
                caller.wait_for("What is your favourite colour?", timeout=20)
                text = caller.screen_text()
                self.assertIn("Hello, %s!" % first, text)
                row = next(n for n in range(1, 26) if ("Hello, %s!" % first) in caller.row(n))
                column = caller.row(row).index(first) + 1
                self.assertEqual(caller.cell_colours(row, 1).attribute, 0x0B)  # bright cyan
                self.assertEqual(caller.cell_colours(row, column).attribute, 0x0E)  # yellow
                caller.send("blue\r")
                caller.wait_for("BLUE it is, then.", timeout=10)
                caller.wait_for("Space to Resume", timeout=10)
                caller.send(" ")
                self.assertEqual(door.wait(20), 0, door.stderr.read().decode())

    def test_hello_from_a_drop_file_on_an_inherited_telnet_socket(self):
        # A board that writes DOOR32.SYS: no SYSTEM, no host records; the
        # caller's connected socket inherited as descriptor N, line type 2.
        with tempfile.TemporaryDirectory(prefix="ul-drop-", dir=places.short_temp_root()) as root:
            door_end, caller_end = socket.socketpair()
            handle = door_end.fileno()
            drop = os.path.join(root, "DOOR32.SYS")
            with open(drop, "wb") as f:
                f.write(b"2\r\n%d\r\n38400\r\nHarbour Lights\r\n7\r\nAnna Lind\r\nAnna Lind\r\n"
                        b"20\r\n30\r\n1\r\n2\r\n" % handle)
            env = {k: v for k, v in os.environ.items() if not k.upper().startswith(("QV_", "SYSTEM"))}
            env["QV_CONSOLE"] = "off"
            door = subprocess.Popen([self.doors["cmake"]["hello_door"], "--dropfile", drop], env=env,
                                    cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, pass_fds=(handle,))
            door_end.close()
            self.addCleanup(self.stop, door)
            caller = TelnetCaller(None, None, sock=caller_end)
            self.addCleanup(caller.close)
            caller.wait_for("What is your favourite colour?", timeout=20)
            self.assertIn("Hello, Anna!", caller.screen_text())
            caller.send("red\r")
            caller.wait_for("Space to Resume", timeout=10)
            caller.send(" ")
            self.assertEqual(door.wait(20), 0, door.stderr.read().decode())

    def test_news_shows_the_display_file_counts_down_and_describes_the_line(self):
        for build in ("cmake", "pkg-config"):
            with self.subTest(build=build):
                root, env, _, time_left = self.make_bbs()
                with open(os.path.join(root, "DISPLAY", "NEWS.TXT"), "rb") as f:
                    news_first_line = f.readline().decode("cp437").strip()
                door, caller = self.start_door(self.doors[build]["news_door"], root, env)
                caller.wait_for("seconds", timeout=20)
                self.assertIn("Today's news", caller.screen_text())
                self.assertIn(news_first_line, caller.screen_text())
                caller.wait_for("9 ", timeout=5)  # a second has gone by
                caller.send("x")  # a key ends the wait
                caller.wait_for("bytes free in the output ring", timeout=10)
                self.assertIn("Carrier present", caller.screen_text())
                caller.wait_for("Space to Resume", timeout=10)
                caller.send(" ")
                self.assertEqual(door.wait(20), 0, door.stderr.read().decode())
                code, shown = run([binary("qvhost"), "show",
                                   os.path.join(root, "NODE1", "QVDOOR.1")], env=env)
                # The door's end wrote the caller's time left back.
                left = int(re.search(r"TimeLeft\s+= (-?\d+)", shown).group(1))
                self.assertLessEqual(left, time_left)
                self.assertGreater(left, time_left - 120)

    def test_menu_takes_hot_keys_pages_the_list_and_logs_its_own_lines(self):
        for build in ("cmake", "pkg-config"):
            with self.subTest(build=build):
                root, env, _, _ = self.make_bbs()  # the caller's page length is 24
                door, caller = self.start_door(self.doors[build]["menu_door"], root, env)
                caller.wait_for("Your choice?", timeout=20)
                caller.send("l")  # a hot key: no Enter
                caller.wait_for("More(Y/n/ns)?", timeout=10)
                self.assertIn("FILE  23.ZIP", caller.screen_text())
                self.assertNotIn("FILE  25.ZIP", caller.screen_text())
                caller.send("\r")  # the next page
                caller.wait_for("FILE  47.ZIP", timeout=10)
                caller.wait_for("More(Y/n/ns)?", timeout=10)
                caller.send("n\r")  # stop the list
                caller.wait_for("List stopped.", timeout=10)
                caller.wait_for("Space to Resume", timeout=10)
                caller.send(" ")
                caller.wait_for("Your choice?", timeout=10)
                caller.send("T")
                caller.wait_for("You have been here", timeout=10)
                caller.wait_for("Space to Resume", timeout=10)
                caller.send(" ")
                caller.wait_for("Your choice?", timeout=10)
                caller.send("q")
                self.assertEqual(door.wait(20), 0)
                log = door.stderr.read().decode()
                self.assertIn('node=1 note="file list stopped at 48"', log)
                self.assertIn('node=1 note="quit from the menu"', log)
                self.assertRegex(log, r"end=normal seconds_left=\d+\n$")

    def test_the_usage_line_names_each_door(self):
        for name, shown in (("menu_door", "MENU_DOOR"), ("hello_door", "HELLO_DOOR"),
                            ("news_door", "DOORNAME")):
            with self.subTest(door=name):
                done = subprocess.run([self.doors["cmake"][name]], capture_output=True,
                                      timeout=30, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 0)
                self.assertIn("Usage  : %s <Node Number>" % shown, done.stderr.decode())


if __name__ == "__main__":
    unittest.main()
