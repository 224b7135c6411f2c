#pragma once
// The terminal view: the emulated 80 x 25 text screen drawn on the terminal
// the program runs on (through ncursesw), and the keys typed there fed to
// the PC keyboard.
//
// The view draws from video memory (pc/video_memory.h) what the PC would
// show: code page 437 as Unicode glyphs (a control byte in a cell shows as
// its picture, it never reaches the terminal raw), the 16 colours, blink,
// the hardware cursor; in mode 7 the monochrome attributes (underline,
// reverse, bright, invisible). It keeps a copy of what it last drew and
// draws only the cells that differ, from a hook that runs before the idle
// wait sleeps, after busy waits at most every 40 ms, and on
// RefreshTermView. A BEL written to the console rings the terminal's bell.
//
// Keys are read from standard input through an idle source, so waiting for
// one costs nothing, and decoded by view/term_view_keys.h: first by the key
// strings of the terminal's own terminfo entry (the keypad switched to the
// mode they describe), then by the built-in table. A lone ESC is told
// from the start of an escape sequence by the escape delay: when the bytes
// read so far end in a prefix, the view waits up to kEscapeDelayMs for the
// rest before taking them for what they are.
//
// Without a terminal on standard output (or when the caller is told to use
// standard input and output, StartTermView(false)) there is no view: the
// screen lives in memory only and no local keys arrive. On a terminal whose
// TERM the view cannot use (unset, empty, unknown to terminfo, or one that
// cannot place its cursor, such as dumb) it is the same, and
// TermViewRefusal says why.
//
// The terminal is given back at every end: StopTermView (linked as an exit
// routine when the view starts, and registered with atexit), and for fatal
// signals a handler that restores it and dies of the signal
// (view/term_view_restore.h).
#include <cstdint>
#include <string>

namespace upleech {

inline constexpr int kEscapeDelayMs = 25;

// Starts the view on standard input and output when allowed and standard
// output is a terminal that can place its cursor; true when the view runs.
// Starting a running view changes nothing.
bool StartTermView(bool allow = true);

// The same on the given descriptors (tests use a pseudo-terminal).
bool StartTermViewOn(int input_fd, int output_fd);

// Gives the terminal back as it was found. Safe to call at any time, and twice.
void StopTermView();

// Draws what changed on the screen now.
void RefreshTermView();

bool TermViewActive();

// Why the last start found a terminal it could not use ("TERM=dumb cannot
// place the cursor", "TERM is not set", ...); empty after a start, or when
// there was no terminal at all.
const std::string& TermViewRefusal();

// While another program uses the terminal (a door batch file): the terminal
// is given back and no keys are read; Resume takes it again and redraws
// the whole screen.
void SuspendTermView();
void ResumeTermView();

// How a text attribute is drawn: curses colour numbers and attributes.
struct TermCellStyle {
  short foreground;  // curses colour number (0..15; 8..15 only with 16 colours)
  short background;  // curses colour number 0..7
  bool bold;         // bright foreground on an 8-colour terminal, or mode 7 intensity
  bool blink;
  bool underline;    // mode 7: foreground 1 on black
  bool operator==(const TermCellStyle&) const = default;
};

// PC colours 0..7 (black, blue, green, cyan, red, magenta, brown, grey) as
// curses/ANSI colour numbers (black, red, green, yellow, blue, magenta,
// cyan, white).
short CursesColourOfPc(int pc_colour);

TermCellStyle StyleOfAttribute(uint8_t attribute, bool monochrome, bool sixteen_colours);

// Back to no view (stops a running one).
void ResetTermView();

}  // namespace upleech
