#include "view/term_view.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#define NCURSES_NOMACROS
#include <curses.h>

#include "common/cp437.h"
#include "common/module_reset.h"
#include "host/idle.h"
#include "host/monotonic_ms.h"
#include "os/program_end.h"
#include "pc/console.h"
#include "pc/video_memory.h"
#include "view/term_view_keys.h"
#include "view/term_view_restore.h"

namespace upleech {

#if defined(__SANITIZE_ADDRESS__)
// One compiler defines a macro for this, another answers through __has_feature. The inner test
// stands on a line of its own because a compiler without __has_feature could not parse the call.
#define UPLEECH_HAVE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define UPLEECH_HAVE_SANITIZER 1
#endif
#endif

namespace {

constexpr int kScreenBytes = kScreenRows * kScreenColumns * 2;
constexpr int kBusyRedrawMs = 40;  // redraw pace while the program waits without sleeping
constexpr uint8_t kMonochromeMode = 7;
constexpr std::size_t kReadChunk = 256;
// The view draws an 80 x 25 screen; curses keeps three copies of the whole
// terminal, so its size is held to this whatever the terminal says (a
// window of 65535 x 65535 would be thousands of millions of cells). A
// bigger terminal shows the view in its top left corner as any does.
constexpr int kMostViewRows = 128;
constexpr int kMostViewColumns = 256;

struct TermViewState {
  bool active = false;
  bool suspended = false;
  SCREEN* screen = nullptr;
  FILE* output = nullptr;  // duplicates of the descriptors, owned by curses' screen
  FILE* input = nullptr;
  // The caller's descriptors, only borrowed: curses works on duplicates, and closing those leaves
  // these open.
  int input_fd = -1;
  int output_fd = -1;
  // False when the input is no terminal; the view then draws but takes no keys.
  bool reads_keys = false;
  // The modes found at the start; a suspend and a stop both put them back.
  termios original{};
  bool colours = false;
  bool sixteen_colours = false;
  int input_source = 0;  // idle registrations, 0 when none
  int before_sleep_hook = 0;
  int busy_poller = 0;
  bool drawn_valid = false;  // drawn[] is what the terminal shows
  bool drawn_monochrome = false;
  uint8_t drawn[kScreenBytes] = {};
  // -1 means the cursor's state on the terminal is unknown, which forces both a move and a new
  // visibility setting.
  int drawn_cursor_row = -1;
  int drawn_cursor_column = -1;
  bool drawn_cursor_hidden = false;
  uint32_t rung_bells = 0;
  long long last_draw_ms = 0;
  std::string pending_keys;  // bytes read that do not make a whole key yet
  TerminalKeyTable key_table;  // the terminal's own key strings (terminfo)
  std::string refusal;         // why the terminal cannot carry the view
  std::string saved_locale;
  bool process_hooks_set = false;  // atexit and sanitizer callbacks (once a process)
};

TermViewState TermView;

// --- Locale: curses writes the glyphs in the locale's encoding. ----------

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The environment's character type when it is UTF-8, else C.UTF-8; left as
// it was when neither can be had.
void UseUtf8Locale() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // Copied at once, because the next setlocale call may overwrite the string it returned.
  TermView.saved_locale = current != nullptr ? current : "C";
  if (std::setlocale(LC_CTYPE, "") != nullptr && LocaleIsUtf8()) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && LocaleIsUtf8()) return;
  // A locale that was accepted but is not UTF-8 has already taken effect by now, so the saved one
  // must be set again.
  std::setlocale(LC_CTYPE, TermView.saved_locale.c_str());
}

void RestoreLocale() {
  if (!TermView.saved_locale.empty()) std::setlocale(LC_CTYPE, TermView.saved_locale.c_str());
  TermView.saved_locale.clear();
}

// --- Colours. ------------------------------------------------------------

// With 16 colours every foreground/background pair has a pair of its own
// (1..128). With 8, the 64 pairs are numbered so that grey on black is
// pair 0, which curses is told to paint that way.
short PairOf(short foreground, short background) {
  // Examples: colour 15 on 7 gives 1 + 112 + 15 = 128 with 16 colours. With 8, grey on black gives
  // 0 + (7 ^ 7) = 0 and red (1) on black gives 1 ^ 7 = 6.
  if (TermView.sixteen_colours) return static_cast<short>(1 + background * 16 + foreground);
  return static_cast<short>(background * 8 + (foreground ^ COLOR_WHITE));
}

void SetUpColours() {
  // Colours stay off on every early return, and DrawCell then makes do with attributes.
  TermView.colours = false;
  if (!has_colors() || start_color() == ERR) return;
  // Pairs run from 0 to COLOR_PAIRS - 1, so using pair 128 takes more than 128 of them.
  TermView.sixteen_colours = COLORS >= 16 && COLOR_PAIRS > 128;
  if (!TermView.sixteen_colours && COLOR_PAIRS < 64) return;
  if (!TermView.sixteen_colours) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  int foregrounds = TermView.sixteen_colours ? 16 : 8;
  for (short background = 0; background < 8; ++background) {
    for (short foreground = 0; foreground < foregrounds; ++foreground) {
      short pair = PairOf(foreground, background);
      // init_pair does not take pair 0; its colours come from assume_default_colors above.
      if (pair != 0) init_pair(pair, foreground, background);
    }
  }
  TermView.colours = true;
}

// --- Drawing. ------------------------------------------------------------

void DrawCell(int row, int column, uint8_t character, uint8_t attribute, bool monochrome) {
  TermCellStyle style = StyleOfAttribute(attribute, monochrome, TermView.sixteen_colours);
  attr_t attributes = A_NORMAL;
  if (style.bold) attributes |= A_BOLD;
  if (style.blink) attributes |= A_BLINK;
  if (style.underline) attributes |= A_UNDERLINE;
  short pair = 0;
  if (TermView.colours) {
    pair = PairOf(style.foreground, style.background);
  } else if (style.background != COLOR_BLACK) {
    // Without colours, any background other than black is shown as reverse video, so that bars and
    // menus still stand out.
    attributes |= A_REVERSE;
  }
  wchar_t text[2] = {static_cast<wchar_t>(Cp437Glyph(character)), L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attributes, pair, nullptr);
  mvwadd_wch(stdscr, row, column, &cell);
}

void ForgetDrawnScreen() {
  TermView.drawn_valid = false;
  TermView.drawn_cursor_row = -1;
  // Makes the next refresh repaint the whole terminal. Without it curses would send only what
  // differs from its own idea of the screen, which may no longer be true.
  clearok(curscr, TRUE);
}

// The window's size held to the view's bounds; false when the terminal
// does not tell it.
bool BoundedTerminalSize(int* rows, int* columns) {
  winsize size{};
  if (ioctl(TermView.output_fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  *rows = size.ws_row < kMostViewRows ? size.ws_row : kMostViewRows;
  *columns = size.ws_col < kMostViewColumns ? size.ws_col : kMostViewColumns;
  return true;
}

// Curses learns of a new window size only from here; true when it changed.
bool FollowTerminalSize() {
  int rows = 0;
  int columns = 0;
  if (!BoundedTerminalSize(&rows, &columns) || (rows == LINES && columns == COLS)) return false;
  resize_term(rows, columns);
  ForgetDrawnScreen();
  return true;
}

// Curses takes the terminal's size itself when it starts and at the first
// update after a suspension: from the window, unless LINES and COLUMNS say
// otherwise (and they may say anything). For those calls both say the
// bounded size, and are put back as they were after.
class BoundedSizeInEnvironment {
 public:
  BoundedSizeInEnvironment() {
    int rows = 0;
    int columns = 0;
    if (!BoundedTerminalSize(&rows, &columns)) {
      rows = kScreenRows;
      columns = kScreenColumns;
    }
    Set("LINES", rows, &lines_);
    Set("COLUMNS", columns, &columns_);
  }
  ~BoundedSizeInEnvironment() {
    PutBack("LINES", lines_);
    PutBack("COLUMNS", columns_);
  }
  BoundedSizeInEnvironment(const BoundedSizeInEnvironment&) = delete;
  BoundedSizeInEnvironment& operator=(const BoundedSizeInEnvironment&) = delete;

 private:
  struct Saved {
    bool was_set = false;
    std::string value;
  };
  static void Set(const char* name, int value, Saved* saved) {
    const char* old = std::getenv(name);
    saved->was_set = old != nullptr;
    if (old != nullptr) saved->value = old;
    setenv(name, std::to_string(value).c_str(), 1);
  }
  static void PutBack(const char* name, const Saved& saved) {
    if (saved.was_set) {
      setenv(name, saved.value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  Saved lines_;
  Saved columns_;
};

// A new window size wakes the wait, whose redraw follows it. Caught here,
// SIGWINCH is not caught by curses, which would take the terminal's size
// as it stands, however large, at its next update.
void OnWindowChange(int) {
  int saved_errno = errno;
  WakeIdle();
  errno = saved_errno;
}

void CatchWindowChange() {
  struct sigaction current {};
  if (sigaction(SIGWINCH, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) return;
  struct sigaction ours {};
  ours.sa_handler = OnWindowChange;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &ours, nullptr);
}

bool DrawChangedCells() {
  const uint8_t* shown = ShownScreen();
  bool monochrome = Video.mode == kMonochromeMode;
  // Mode 7 reads the same attribute bytes differently, so a mode change makes every cell due even
  // when no byte changed.
  if (monochrome != TermView.drawn_monochrome) TermView.drawn_valid = false;
  if (TermView.drawn_valid && std::memcmp(shown, TermView.drawn, kScreenBytes) == 0) return false;
  for (int index = 0; index < kScreenBytes; index += 2) {
    if (TermView.drawn_valid && shown[index] == TermView.drawn[index] &&
        shown[index + 1] == TermView.drawn[index + 1]) {
      continue;
    }
    int cell = index / 2;
    DrawCell(cell / kScreenColumns, cell % kScreenColumns, shown[index], shown[index + 1], monochrome);
  }
  std::memcpy(TermView.drawn, shown, kScreenBytes);
  TermView.drawn_monochrome = monochrome;
  TermView.drawn_valid = true;
  return true;
}

// The hardware cursor, kept on the screen; curses' cursor must stand there
// whenever the screen is brought up to date.
bool PlaceCursor(bool cells_drawn) {
  // A position beyond the edge is clamped to the last row or column: row 25 becomes row 24.
  int row = Video.cursor_row < kScreenRows ? Video.cursor_row : kScreenRows - 1;
  int column = Video.cursor_column < kScreenColumns ? Video.cursor_column : kScreenColumns - 1;
  bool hidden = CursorHidden();
  bool moved = row != TermView.drawn_cursor_row || column != TermView.drawn_cursor_column;
  bool shown_changed = hidden != TermView.drawn_cursor_hidden || TermView.drawn_cursor_row < 0;
  if (shown_changed) curs_set(hidden ? 0 : 1);
  // Adding cells moves curses' cursor along, so it is put back after any drawing even when the
  // PC's cursor stood still.
  if (moved || cells_drawn) wmove(stdscr, row, column);
  TermView.drawn_cursor_row = row;
  TermView.drawn_cursor_column = column;
  TermView.drawn_cursor_hidden = hidden;
  return moved || shown_changed || cells_drawn;
}

void RingBell() {
  // Only a difference in the count matters: several bells since the last draw ring once.
  if (Video.bell_count == TermView.rung_bells) return;
  TermView.rung_bells = Video.bell_count;
  beep();
}

void RefreshWhenDue() {
  if (MonotonicMs() - TermView.last_draw_ms >= kBusyRedrawMs) RefreshTermView();
}

// --- Keys. ---------------------------------------------------------------

void DeliverKeys(bool more_may_follow) {
  // rest points into pending_keys, so that string must stay unchanged until the loop is done; the
  // remainder is copied out before it is assigned.
  std::string_view rest = TermView.pending_keys;
  while (!rest.empty()) {
    DecodedKey decoded = DecodeTerminalKey(rest, more_may_follow, TermView.key_table);
    // A length of zero would never shorten rest, and the loop would not end.
    if (decoded.kind == KeyDecode::kIncomplete || decoded.length == 0) break;
    // A skipped sequence sends no key, but its bytes are still removed below.
    if (decoded.kind == KeyDecode::kKey) PushKey(decoded.key.ascii, decoded.key.scan);
    rest.remove_prefix(decoded.length);
  }
  TermView.pending_keys = std::string(rest);
}

void StopReadingKeys() {
  if (TermView.input_source != 0) RemoveIdleSource(TermView.input_source);
  TermView.input_source = 0;
}

// Appends what the terminal has sent; false at its end or on an error.
bool ReadPendingBytes() {
  char buffer[kReadChunk];
  ssize_t n;
  do {
    n = read(TermView.input_fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n > 0) TermView.pending_keys.append(buffer, static_cast<std::size_t>(n));
  // Zero bytes means the end of input, while EAGAIN only means that nothing is there yet.
  return n > 0 || (n < 0 && errno == EAGAIN);
}

bool MoreBytesWithin(int delay_ms) {
  pollfd waiting{TermView.input_fd, POLLIN, 0};
  // A hangup without readable data does not count as more bytes.
  return poll(&waiting, 1, delay_ms) > 0 && (waiting.revents & POLLIN);
}

void OnTerminalInput(short /*revents*/) {
  if (!ReadPendingBytes()) {
    // Nothing can follow any more, so a leftover prefix is decoded as it stands. The source then
    // goes, because a descriptor at its end stays ready for poll.
    DeliverKeys(false);
    StopReadingKeys();
    return;
  }
  DeliverKeys(true);
  // A prefix of a sequence is left: the rest comes at once or not at all.
  while (!TermView.pending_keys.empty()) {
    // A lone ESC stays pending after the first pass; 25 ms without a byte and it is delivered as
    // the ESC key. If "[A" arrives in that time, the three bytes are decoded together as cursor
    // up.
    if (!MoreBytesWithin(kEscapeDelayMs) || !ReadPendingBytes()) {
      DeliverKeys(false);
      return;
    }
    DeliverKeys(true);
  }
}

void StartReadingKeys() {
  if (TermView.reads_keys && TermView.input_source == 0) {
    TermView.input_source = AddIdleSource(TermView.input_fd, POLLIN, OnTerminalInput);
  }
}

// --- Taking and giving back the terminal. --------------------------------

// A terminfo string without its padding marks ($<n>).
std::string TerminalString(const char* name) {
  char* value = tigetstr(name);
  // Null means the terminal lacks the capability, -1 that the name is not a string capability.
  // Both become the empty text.
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return "";
  std::string text;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        // The loop's own step then passes the '>', so "\E[H$<50>" becomes "\E[H". A "$<" that is
        // never closed is kept as text.
        p = end;
        continue;
      }
    }
    text += *p;
  }
  return text;
}

// Asks the terminal description newterm loaded, so it has meaning only after newterm has
// succeeded.
bool CanPlaceCursor() { return !TerminalString("cup").empty(); }

std::string LeaveViewText() {
  // Attributes and colours are reset first, then the cursor shown and the keypad mode ended;
  // leaving the alternate screen comes last.
  return TerminalString("sgr0") + TerminalString("op") + TerminalString("cnorm") + TerminalString("rmkx") +
         TerminalString("rmcup");
}

// The keys as this terminal's description names them; with the keypad
// switched to the mode those strings are for.
void LearnTerminalKeys() {
  // A string the terminal lacks comes back empty, and the table takes no entry for it.
  TermView.key_table = KeyTableFromTerminfo([](const char* name) { return TerminalString(name); });
  keypad(stdscr, TRUE);
}

FILE* DuplicateStream(int fd, const char* mode) {
  // Numbers from 3 up keep the copy out of the standard streams' places, and close-on-exec keeps
  // it out of programs started later.
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  FILE* stream = fdopen(copy, mode);
  // A failed fdopen does not take over the descriptor, so it must be closed here.
  if (stream == nullptr) close(copy);
  return stream;
}

void CloseStreams() {
  if (TermView.output != nullptr) std::fclose(TermView.output);
  if (TermView.input != nullptr) std::fclose(TermView.input);
  TermView.output = TermView.input = nullptr;
}

bool OpenCurses(const char* terminal_type) {
  int curses_input = TermView.reads_keys ? TermView.input_fd : TermView.output_fd;
  TermView.output = DuplicateStream(TermView.output_fd, "w");
  TermView.input = DuplicateStream(curses_input, "r");
  if (TermView.output != nullptr && TermView.input != nullptr) {
    CatchWindowChange();
    BoundedSizeInEnvironment bounded;
    TermView.screen = newterm(terminal_type, TermView.output, TermView.input);
  }
  if (TermView.screen != nullptr && CanPlaceCursor()) return true;
  std::string named = std::string("TERM=") + terminal_type;
  TermView.refusal = TermView.screen == nullptr ? named + " is no terminal type this system knows"
                                                : named + " cannot place the cursor";
  if (TermView.screen != nullptr) {
    endwin();
    delscreen(TermView.screen);
    TermView.screen = nullptr;
  }
  CloseStreams();
  return false;
}

void SetUpCurses() {
  // With raw, Ctrl-C arrives as byte 3 instead of raising a signal; with nonl, Enter arrives as 13
  // instead of 10. Scrolling is off so that filling the bottom right cell does not move the screen
  // up.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  SetUpColours();
}

void CloseCurses() {
  // A suspended view has already called endwin.
  if (!TermView.suspended) endwin();
  delscreen(TermView.screen);
  TermView.screen = nullptr;
  // The streams may be closed only after delscreen, since the screen uses them until then.
  CloseStreams();
  tcsetattr(TermView.output_fd, TCSADRAIN, &TermView.original);
}

void StopAtExit() { StopTermView(); }

void SetProcessHooksOnce() {
  if (TermView.process_hooks_set) return;
  // An atexit entry cannot be withdrawn, so this flag outlives both a stop and a reset.
  TermView.process_hooks_set = true;
  std::atexit(StopAtExit);
  // A sanitizer's report ends the program without exit handlers.
  RestoreTerminalAtSanitizerDeath();
}

void RegisterWithIdle() {
  StartReadingKeys();
  TermView.before_sleep_hook = AddBeforeSleepHook(RefreshTermView);
  TermView.busy_poller = AddIdlePoller(RefreshWhenDue);
}

void UnregisterFromIdle() {
  StopReadingKeys();
  if (TermView.before_sleep_hook != 0) RemoveBeforeSleepHook(TermView.before_sleep_hook);
  if (TermView.busy_poller != 0) RemoveIdlePoller(TermView.busy_poller);
  TermView.before_sleep_hook = TermView.busy_poller = 0;
}

bool ClaimTerminal(int input_fd, int output_fd, const char* terminal_type) {
  TermView.input_fd = input_fd;
  TermView.output_fd = output_fd;
  TermView.reads_keys = input_fd >= 0 && isatty(input_fd);
  // Armed before curses changes any mode, and disarmed again when the terminal is refused.
  ArmTerminalRestore(output_fd, TermView.original);
  // Must come before newterm, because curses takes the character encoding from the locale.
  UseUtf8Locale();
  if (!OpenCurses(terminal_type)) {
    RestoreLocale();
    DisarmTerminalRestore();
    return false;
  }
  SetLeaveViewText(LeaveViewText());
  SetUpCurses();
  LearnTerminalKeys();
  HoldStandardError(output_fd);
  return true;
}

}  // namespace

#ifdef UPLEECH_HAVE_SANITIZER
// Curses keeps one screen record for the whole process, allocated at the
// first newterm and never freed: not a leak of ours.
}  // namespace upleech
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }
// Keeps the leak checker from listing the matched suppression when the program ends.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
namespace upleech {
#endif

short CursesColourOfPc(int pc_colour) {
  // The PC has blue in bit 0 and red in bit 2, curses the reverse: PC colour 1 becomes 4, and 4
  // becomes 1. The mask drops the bright bit, so 12 gives red as well.
  static constexpr short kCursesColours[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  return kCursesColours[pc_colour & 7];
}

// Colour text: foreground bits 0-3, background 4-6, blink 7. Mode 7: the
// monochrome display's readings of the same byte.
TermCellStyle StyleOfAttribute(uint8_t attribute, bool monochrome, bool sixteen_colours) {
  // 0x1E gives foreground 14 and background 1, bright yellow on blue: curses colour 11 with 16
  // colours, or colour 3 with bold.
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  bool underline = false;
  if (monochrome) {
    // Leaves out the blink and bright bits, so 0x08 and 0x80 are as invisible as 0x00, and 0x78 is
    // reversed like 0x70.
    int base = attribute & 0x77;
    if (base == 0x00) {
      foreground = background = 0;  // not displayed
    } else if (base == 0x70) {
      foreground = 0;  // reverse video
      background = 7;
    } else {
      underline = (attribute & 0x07) == 0x01;
      // Any other background is ignored here: 0x17 shows as plain grey on black, and 0x09 as
      // bright and underlined.
      foreground = 7 | (attribute & 0x08);
      background = 0;
    }
  }
  bool bright = (foreground & 0x08) != 0;
  short curses_foreground = CursesColourOfPc(foreground);
  if (bright && sixteen_colours) curses_foreground = static_cast<short>(curses_foreground + 8);
  return TermCellStyle{curses_foreground, CursesColourOfPc(background), bright && !sixteen_colours,
                       (attribute & 0x80) != 0, underline};
}

bool StartTermView(bool allow) {
  // Tested before allow, so a running view is reported as running even to a caller that disallows
  // one.
  if (TermView.active) return true;
  if (!allow) return false;
  return StartTermViewOn(STDIN_FILENO, STDOUT_FILENO);
}

bool StartTermViewOn(int input_fd, int output_fd) {
  if (TermView.active) return true;
  TermView.refusal.clear();
  const char* terminal_type = std::getenv("TERM");
  if (!isatty(output_fd) || tcgetattr(output_fd, &TermView.original) != 0) return false;
  if (terminal_type == nullptr || *terminal_type == '\0') {
    TermView.refusal = terminal_type == nullptr ? "TERM is not set" : "TERM is empty";
    return false;
  }
  if (!ClaimTerminal(input_fd, output_fd, terminal_type)) return false;
  TermView.active = true;
  TermView.suspended = false;
  TermView.pending_keys.clear();
  // Bells counted before the start are not rung.
  TermView.rung_bells = Video.bell_count;
  ForgetDrawnScreen();
  RegisterWithIdle();
  LinkExitRoutine(StopTermView);
  SetProcessHooksOnce();
  RefreshTermView();
  return true;
}

void StopTermView() {
  if (!TermView.active) return;
  // Cleared first, so that a further call, such as the one from atexit, returns at once.
  TermView.active = false;
  // The hooks go before the screen they draw on is deleted.
  UnregisterFromIdle();
  CloseCurses();
  ReleaseStandardError();
  DisarmTerminalRestore();
  RestoreLocale();
  TermView.suspended = false;
  TermView.pending_keys.clear();
}

void RefreshTermView() {
  if (!TermView.active || TermView.suspended) return;
  FollowTerminalSize();
  bool cells_drawn = DrawChangedCells();
  bool changed = PlaceCursor(cells_drawn);
  RingBell();
  if (changed) wrefresh(stdscr);
  TermView.last_draw_ms = MonotonicMs();
}

bool TermViewActive() { return TermView.active; }

const std::string& TermViewRefusal() { return TermView.refusal; }

void SuspendTermView() {
  if (!TermView.active || TermView.suspended) return;
  // The two drawing hooks stay registered; RefreshTermView does nothing while suspended is set.
  StopReadingKeys();
  endwin();
  tcsetattr(TermView.output_fd, TCSADRAIN, &TermView.original);
  ReleaseStandardError();
  TermView.suspended = true;
}

void ResumeTermView() {
  if (!TermView.active || !TermView.suspended) return;
  TermView.suspended = false;
  HoldStandardError(TermView.output_fd);
  {
    // The update after a suspension is where curses takes the size anew.
    BoundedSizeInEnvironment bounded;
    doupdate();
  }
  ForgetDrawnScreen();
  StartReadingKeys();
  RefreshTermView();
}

void ResetTermView() {
  StopTermView();
  // Carried over the fresh record, or the next start would register the exit handler a second
  // time.
  bool process_hooks_set = TermView.process_hooks_set;
  TermView = TermViewState{};
  TermView.process_hooks_set = process_hooks_set;
}

namespace {
// The value is never read; initialising it registers the reset when the program loads.
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kUsersOfOthers, "terminal view", ResetTermView);
}  // namespace

}  // namespace upleech
