"""A caller in a web browser: the page in tools/web (xterm.js) served by
Debian's websockify, which bridges the page's WebSocket to the door's
telnet line (QV_COM1=telnet-listen:...,utf8). Headless Chromium, driven
through Debian's chromedriver, is the caller's browser; the door runs on a
pseudo-terminal, whose screen is the sysop's.

What the caller sees is read twice: from xterm.js's own screen buffer
(each cell's character and colours) and from a screenshot of the page
(each cell's background colour, and that its glyph is drawn in its
foreground colour). Both must match the sysop's screen cell for cell.

Skipped, with the reason, where Chromium, chromedriver, websockify,
Selenium or the page's xterm.js (`scripts/deps.sh web` installs them all)
are missing, or where Chromium cannot start (a sandbox this machine does
not allow, say).
"""

import io
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import hostfiles_fixture as hf
import places
from harness import DoorPerTest, free_tcp_port, source_dir

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
except ImportError:  # checked in setUpClass
    webdriver = None

try:
    from PIL import Image
except ImportError:
    Image = None

TIME_LEFT = 3600
TIME_LEFT_OFFSET = 368
USERS = [("Alice Archer", 5_000_000, 12, 100, 1), ("Bob Barker", 900, 3, 250_000_000, 40),
         ("Cora Cobb", 70_000, 2, 3_000_000, 9)]
PAUSE_TEXT = "Space to Resume"
WINDOW_ROWS = 23  # the sysop's screen less the two rows of the status bar

# The page's palette (tools/web/caller.js), by ANSI colour number.
PALETTE = ["000000", "aa0000", "00aa00", "aa5500", "0000aa", "aa00aa", "00aaaa", "aaaaaa",
           "555555", "ff5555", "55ff55", "ffff55", "5555ff", "ff55ff", "55ffff", "ffffff"]
PALETTE = [tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) for c in PALETTE]
# ANSI colour numbers to the PC's (blue and red, cyan and yellow change places).
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]
PC_TO_ANSI = [ANSI_TO_PC.index(n) for n in range(8)]

# Every cell of xterm.js's active screen: [text, fg, fg is a palette colour,
# fg is the default, bg, bg is a palette colour, bg is the default, bold].
READ_CELLS = """
const t = window.callerTerminal;
if (!t) return null;
const rows = [];
for (let y = 0; y < t.rows; y++) {
  const line = t.buffer.active.getLine(y), row = [];
  for (let x = 0; x < t.cols; x++) {
    const c = line.getCell(x);
    row.push([c.getChars(), c.getFgColor(), !!c.isFgPalette(), !!c.isFgDefault(),
              c.getBgColor(), !!c.isBgPalette(), !!c.isBgDefault(), !!c.isBold()]);
  }
  rows.push(row);
}
return rows;
"""

SCREEN_BOX = """
const r = document.querySelector('.xterm-screen').getBoundingClientRect();
const t = window.callerTerminal, b = t.buffer.active;
return [r.left, r.top, r.width, r.height, window.devicePixelRatio, t.cols, t.rows,
        b.cursorY + 1, b.cursorX + 1];
"""


def _why_no_browser():
    missing = [p for p in ("chromium", "chromedriver", "websockify") if shutil.which(p) is None]
    if missing:
        return "not installed: %s (scripts/deps.sh web installs it)" % ", ".join(missing)
    if webdriver is None:
        return "Selenium for /usr/bin/python3 is not installed (python3-selenium)"
    if Image is None:
        return "PIL is not installed (python3-pil)"
    if not os.path.exists(os.path.join(source_dir(), "tools", "web", "node_modules", "@xterm",
                                       "xterm", "lib", "xterm.js")):
        return "the page's xterm.js is not installed (scripts/deps.sh web runs npm ci in tools/web)"
    return None


def _start_browser(profile_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1000,700", "--force-device-scale-factor=1",
                 "--user-data-dir=" + profile_dir):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def xterm_pc_colours(cell):
    """The PC foreground (0..15) and background (0..7) an xterm.js cell shows."""
    _, fg, fg_palette, fg_default, bg, bg_palette, bg_default, bold = cell
    ansi_fg = 7 if fg_default else fg
    if not (fg_default or fg_palette) or not (bg_default or bg_palette) or ansi_fg > 15:
        raise AssertionError("a colour outside the sixteen: %r" % (cell,))
    pc_fg = ANSI_TO_PC[ansi_fg % 8] + (8 if bold or ansi_fg >= 8 else 0)
    pc_bg = 0 if bg_default else ANSI_TO_PC[bg % 8]
    return pc_fg, pc_bg


def _distance(a, b):
    return sum((x - y) ** 2 for x, y in zip(a, b)) ** 0.5


class WebCaller(DoorPerTest, unittest.TestCase):
    tmp_prefix = "upleech-web-"

    @classmethod
    def setUpClass(cls):
        why = _why_no_browser() or places.loopback_why_not()
        if why:
            raise unittest.SkipTest(why)

    def setUp(self):
        super().setUp()
        self.browser = None
        self.bridge = None

    def tearDown(self):
        if self.browser is not None:
            self.browser.quit()
        if self.bridge is not None:
            self.bridge.terminate()
            self.bridge.wait(10)
        super().tearDown()

    def start(self):
        self.bbs = hf.make_bbs(self.tmp.name, users=list(USERS),
                               door=dict(local_mode=False, graphics="ANS", time_left=TIME_LEFT,
                                         status_bar_on=True, connect_baud=38400))
        door_port, web_port = free_tcp_port(), free_tcp_port()
        env = dict(self.bbs)
        env["QV_COM1"] = "telnet-listen:127.0.0.1:%d,utf8" % door_port
        self.start_on_pty("upleech", [1], env, self.bbs.root)
        self.bridge = subprocess.Popen(
            ["websockify", "--web", os.path.join(source_dir(), "tools", "web"),
             "127.0.0.1:%d" % web_port, "127.0.0.1:%d" % door_port],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        profile = tempfile.mkdtemp(dir=self.tmp.name, prefix="chromium-")
        try:
            self.browser = _start_browser(profile)
        except WebDriverException as error:
            self.skipTest("Chromium cannot start here: %s" % str(error).strip().splitlines()[0])
        url = "http://127.0.0.1:%d/index.html" % web_port
        deadline = time.monotonic() + 15
        while True:  # websockify may not listen yet
            self.browser.get(url)
            if self.browser.execute_script("return !!window.callerTerminal"):
                break
            if time.monotonic() > deadline:
                self.fail("the page did not load from websockify")
            time.sleep(0.2)

    def caller_cells(self):
        return self.browser.execute_script(READ_CELLS)

    def wait_on_both_screens(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            cells = self.caller_cells()
            shown = cells and any(text in "".join(c[0] or " " for c in row) for row in cells)
            if shown and text in self.terminal.screen_text():
                return cells
            if time.monotonic() > deadline:
                self.fail("%r not on both screens; the sysop's:\n%s" % (
                    text, self.terminal.screen_text()))
            self.terminal._pump(0.1)

    def window_top(self):
        """The sysop's screen row that the caller's first row is (the
        status bar is above or below the window)."""
        rows = self.terminal.screen_text().split("\n")
        return next(n for n, text in enumerate(rows, start=1) if text.startswith("Conference: "))

    def assert_cells_match(self, cells):
        """xterm.js's buffer against the sysop's screen, cell by cell."""
        differ, top = [], self.window_top()
        for row in range(1, WINDOW_ROWS + 1):
            for col in range(1, 81):
                cell = cells[row - 1][col - 1]
                theirs = cell[0] or " "
                ours = self.terminal.cell(top + row - 1, col).data or " "
                colours = self.terminal.cell_colours(top + row - 1, col)
                if theirs == " " and ours == " ":
                    # A blank shows only its background.
                    if xterm_pc_colours(cell)[1] != colours.pc_background:
                        differ.append((row, col, "background"))
                    continue
                if theirs != ours:
                    differ.append((row, col, theirs, ours))
                elif xterm_pc_colours(cell) != (colours.pc_foreground, colours.pc_background):
                    differ.append((row, col, theirs, xterm_pc_colours(cell),
                                   (colours.pc_foreground, colours.pc_background)))
        self.assertEqual(differ[:10], [], "%d cells differ" % len(differ))

    def assert_screenshot_matches(self, cells):
        """The page's pixels: each cell's background as the sysop's screen
        has it, and each glyph drawn in its foreground colour."""
        left, top, width, height, scale, cols, rows, *cursor = self.browser.execute_script(SCREEN_BOX)
        self.assertEqual((cols, rows), (80, 25))
        picture = Image.open(io.BytesIO(self.browser.get_screenshot_as_png())).convert("RGB")
        cell_w, cell_h = width / cols * scale, height / rows * scale
        wrong, first = [], self.window_top()
        for row in range(1, WINDOW_ROWS + 1):
            for col in range(1, 81):
                if [row, col] == cursor:
                    continue  # drawn over by the page's cursor
                colours = self.terminal.cell_colours(first + row - 1, col)
                x0, y0 = int(left * scale + (col - 1) * cell_w), int(top * scale + (row - 1) * cell_h)
                pixels = [picture.getpixel((x, y))
                          for y in range(y0 + 1, int(y0 + cell_h) - 1)
                          for x in range(x0 + 1, int(x0 + cell_w) - 1)]
                background = PALETTE[PC_TO_ANSI[colours.pc_background]]
                glyph = (self.terminal.cell(first + row - 1, col).data or " ").strip()
                if glyph and colours.pc_foreground != colours.pc_background:
                    pc_fg = colours.pc_foreground
                    foreground = PALETTE[PC_TO_ANSI[pc_fg % 8] + (8 if pc_fg >= 8 else 0)]
                    nearest = min(_distance(p, foreground) for p in pixels)
                    if nearest > 80:
                        wrong.append((row, col, glyph, "glyph not in its colour", nearest))
                # The cell's corner is background even where a glyph is drawn.
                if _distance(picture.getpixel((x0 + 1, y0 + 1)), background) > 8:
                    wrong.append((row, col, glyph, "background",
                                  picture.getpixel((x0 + 1, y0 + 1)), background))
        self.assertEqual(wrong[:10], [], "%d cells look wrong" % len(wrong))

    def test_the_browser_shows_the_report_as_the_sysops_screen_does(self):
        self.start()
        cells = self.wait_on_both_screens(PAUSE_TEXT)
        self.terminal._pump(0.3)  # anything still on its way to either screen
        cells = self.caller_cells()
        self.assertTrue("".join(c[0] or " " for c in cells[0]).startswith("Conference: Main Board"))
        self.assert_cells_match(cells)
        self.assert_screenshot_matches(cells)

        # Space, typed in the page, ends the door; its record is written back.
        self.browser.find_element("css selector", ".xterm-helper-textarea").send_keys(" ")
        self.assertEqual(self.terminal.wait_exit(timeout=20), 0)
        record = hf.read_bytes(self.bbs.door_path)
        self.assertEqual(len(record), 1453)
        time_left = int.from_bytes(record[TIME_LEFT_OFFSET:TIME_LEFT_OFFSET + 4], "little",
                                   signed=True)
        self.assertTrue(TIME_LEFT - 120 <= time_left <= TIME_LEFT, time_left)
        deadline = time.monotonic() + 10
        while not self.browser.execute_script("return !!window.callerLineClosed"):
            self.assertLess(time.monotonic(), deadline, "the page never saw the door hang up")
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
