#!/usr/bin/python3
"""Makes docs/report.png, the report as a caller sees it, from the door's
own output.

It builds a sample BBS with the built qvhost (make-bbs --remote), runs the
built upleech on it with the caller on the door's standard input and output
(QV_COM1=stdio, so nothing but the caller's bytes come out), feeds every
byte the caller receives, up to the pause prompt, into an 80 x 25 terminal
emulator (pyte), then draws the screen's cells in their PC colours with a
monospace font that has the code page 437 glyphs (DejaVu Sans Mono). The
door is then ended with Space, as a caller would.

    /usr/bin/python3 scripts/report_picture.py [--build DIR] [--out FILE]

DIR is the build tree (default: build, or UPLEECH_BUILD_DIR), FILE the
picture (default: docs/report.png). Needs python3-pyte, python3-pexpect
and python3-pil, and fonts-dejavu-core (scripts/deps.sh installs them).
"""

import argparse
import os
import select
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from PIL import Image, ImageDraw, ImageFont  # noqa: E402

from harness import Colours, PcScreen, PcStream  # noqa: E402

COLUMNS, ROWS = 80, 25
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FONT_SIZE = 16
MARGIN_PX = 8
PROMPT = "Space to Resume"

# The PC's sixteen text colours as a VGA shows them.
PC_PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]


def sample_bbs(qvhost, root):
    """The environment the door needs for a make-bbs BBS with a caller on COM1."""
    made = subprocess.run([qvhost, "make-bbs", root, "--node", "1", "--users", "60", "--remote"],
                          capture_output=True, check=True, timeout=60)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QV_COM") and not k.startswith("QV_DRIVE_") and k != "QV_LOG"}
    for line in made.stdout.decode().splitlines():  # export NAME='VALUE'
        name, _, value = line.replace("export ", "", 1).partition("=")
        env[name] = value.strip("'")
    env["QV_COM1"] = "stdio"
    return env


def caller_bytes(upleech, env, root, timeout_s=30):
    """Every byte the caller receives until the pause prompt has been drawn
    and the line has gone quiet; then Space ends the door."""
    door = subprocess.Popen([upleech, "1"], env=env, cwd=root, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    received = b""
    try:
        deadline = time.monotonic() + timeout_s
        quiet_since = None
        while time.monotonic() < deadline:
            ready, _, _ = select.select([door.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(door.stdout.fileno(), 65536)
                if not chunk:
                    break
                received += chunk
                quiet_since = None
            elif PROMPT.encode() in received:
                quiet_since = quiet_since or time.monotonic()
                if time.monotonic() - quiet_since >= 0.5:
                    break
        if PROMPT.encode() not in received:
            errors = door.stderr.read1() if door.poll() is not None else b""
            raise SystemExit("the door did not reach its pause prompt: %s"
                             % errors.decode("utf-8", "replace"))
        door.stdin.write(b" ")
        door.stdin.flush()
        door.wait(timeout_s)
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
    return received


def caller_screen(data):
    """The caller's screen after the bytes (code page 437, as the line carries them)."""
    screen = PcScreen(COLUMNS, ROWS)
    PcStream(screen).feed(data.decode("cp437"))
    return screen


def cell_colours(char):
    colours = Colours(char.fg, char.bg, char.bold, getattr(char, "blink", False))
    foreground, background = colours.pc_foreground, colours.pc_background
    if char.reverse:
        foreground, background = background, foreground & 7
    return PC_PALETTE[foreground], PC_PALETTE[background]


def draw_screen(screen, out_path):
    font = ImageFont.truetype(FONT, FONT_SIZE)
    ascent, descent = font.getmetrics()
    cell_w = round(font.getlength("M"))
    cell_h = ascent + descent
    size = (COLUMNS * cell_w + 2 * MARGIN_PX, ROWS * cell_h + 2 * MARGIN_PX)
    image = Image.new("RGB", size, PC_PALETTE[0])
    draw = ImageDraw.Draw(image)
    for row in range(ROWS):
        line = screen.buffer[row]
        for col in range(COLUMNS):
            char = line[col]
            foreground, background = cell_colours(char)
            x = MARGIN_PX + col * cell_w
            y = MARGIN_PX + row * cell_h
            draw.rectangle([x, y, x + cell_w - 1, y + cell_h - 1], fill=background)
            if char.data and char.data != " ":
                # Bright is a colour on the PC, not a weight: one font for all.
                draw.text((x, y), char.data, font=font, fill=foreground)
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    image.save(out_path, optimize=True)
    return size


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.environ.get("UPLEECH_BUILD_DIR",
                                                          os.path.join(SOURCE, "build")))
    parser.add_argument("--out", default=os.path.join(SOURCE, "docs", "report.png"))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    upleech = os.path.join(args.build, "upleech")
    qvhost = os.path.join(args.build, "qvhost")
    for program in (upleech, qvhost):
        if not os.access(program, os.X_OK):
            raise SystemExit("%s is not built: cmake -S . -B build && cmake --build build"
                             % program)
    if not os.path.exists(FONT):
        raise SystemExit("%s is missing: apt-get install fonts-dejavu-core" % FONT)
    with tempfile.TemporaryDirectory(prefix="upleech-picture-") as root:
        env = sample_bbs(qvhost, root)
        screen = caller_screen(caller_bytes(upleech, env, root))
    width, height = draw_screen(screen, args.out)
    print("%s: %d x %d pixels" % (args.out, width, height))


if __name__ == "__main__":
    main()
