/*
 * Checks DecodeTerminalKey, which turns the bytes at the front of terminal input into a PC key
 * code, a skip or a request to wait, and KeyTableFromTerminfo, which builds the optional key table
 * it can take. Rows of bytes and expected results are looped over with the decoder's second
 * argument true (more bytes may follow) or false (the escape delay has passed). Later tests add a
 * table made from in-memory capability maps or from the system's terminfo, and compare its answers
 * with the built-in decoding. Two brute-force loops check that after the delay short inputs are
 * neither waited on nor overrun.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

#include "view/term_view_keys.h"

using namespace upleech;

namespace {

// In each row exactly one of ascii and scan is nonzero: characters have ascii and scan 0,
// function, cursor and Alt keys have ascii 0 and a scan code. The bytes are a std::string because
// Ctrl-@ is a single zero byte, which a plain C string would take for its end.
struct KeyCase {
  const char* name;
  std::string bytes;
  uint8_t ascii;
  uint8_t scan;
};

// One whole key each: the bytes a terminal sends, the PC code it becomes.
const KeyCase kKeyCases[] = {
    {"letter", "a", 'a', 0},
    {"capital", "Q", 'Q', 0},
    {"digit", "7", '7', 0},
    {"space", " ", ' ', 0},
    {"enter", "\r", 13, 0},
    {"line feed is Ctrl-J", "\n", 10, 0},
    {"tab", "\t", 9, 0},
    {"backspace as DEL", "\x7f", 8, 0},
    {"backspace as BS", "\b", 8, 0},
    {"Ctrl-A", "\x01", 1, 0},
    {"Ctrl-C", "\x03", 3, 0},
    {"Ctrl-Z", "\x1a", 26, 0},
    {"Ctrl-@", std::string(1, '\0'), 0, 0x03},
    {"e acute in UTF-8", "\xc3\xa9", 0x82, 0},
    {"block in UTF-8", "\xe2\x96\xa0", 0xFE, 0},
    {"smiling face in UTF-8", "\xe2\x98\xba", 0x01, 0},
    {"no-break space", "\xc2\xa0", 0xFF, 0},
    // Function keys: VT100 application form, VT220 form, Linux console.
    {"F1 SS3", "\x1bOP", 0, 0x3B},
    {"F2 SS3", "\x1bOQ", 0, 0x3C},
    {"F3 SS3", "\x1bOR", 0, 0x3D},
    {"F4 SS3", "\x1bOS", 0, 0x3E},
    {"F1 tilde", "\x1b[11~", 0, 0x3B},
    {"F4 tilde", "\x1b[14~", 0, 0x3E},
    {"F5", "\x1b[15~", 0, 0x3F},
    {"F6", "\x1b[17~", 0, 0x40},
    {"F7", "\x1b[18~", 0, 0x41},
    {"F8", "\x1b[19~", 0, 0x42},
    {"F9", "\x1b[20~", 0, 0x43},
    {"F10", "\x1b[21~", 0, 0x44},
    {"F11", "\x1b[23~", 0, 0x85},
    {"F12", "\x1b[24~", 0, 0x86},
    {"F1 Linux console", "\x1b[[A", 0, 0x3B},
    {"F5 Linux console", "\x1b[[E", 0, 0x3F},
    // Modified function keys (xterm, tmux).
    {"Shift-F1", "\x1b[1;2P", 0, 0x54},
    {"Shift-F4", "\x1b[1;2S", 0, 0x57},
    {"Shift-F5", "\x1b[15;2~", 0, 0x58},
    {"Shift-F10", "\x1b[21;2~", 0, 0x5D},
    {"Ctrl-F1", "\x1b[1;5P", 0, 0x5E},
    {"Ctrl-F5", "\x1b[15;5~", 0, 0x62},
    {"Ctrl-F10", "\x1b[21;5~", 0, 0x67},
    {"Alt-F1", "\x1b[1;3P", 0, 0x68},
    {"Alt-F10", "\x1b[21;3~", 0, 0x71},
    {"Ctrl-Shift-F1 is Ctrl", "\x1b[1;6P", 0, 0x5E},
    {"Shift-F1 old xterm", "\x1bO2P", 0, 0x54},
    {"Ctrl-F1 konsole", "\x1bO5P", 0, 0x5E},
    {"Ctrl-F1 rxvt", "\x1b[11^", 0, 0x5E},
    {"Shift-F11", "\x1b[23;2~", 0, 0x87},
    {"Ctrl-F12", "\x1b[24;5~", 0, 0x8A},
    // Cursor and editing keys, both cursor modes.
    {"Up", "\x1b[A", 0, 0x48},
    {"Down", "\x1b[B", 0, 0x50},
    {"Right", "\x1b[C", 0, 0x4D},
    {"Left", "\x1b[D", 0, 0x4B},
    {"Up application", "\x1bOA", 0, 0x48},
    {"Down application", "\x1bOB", 0, 0x50},
    {"Right application", "\x1bOC", 0, 0x4D},
    {"Left application", "\x1bOD", 0, 0x4B},
    {"Home CSI H", "\x1b[H", 0, 0x47},
    {"End CSI F", "\x1b[F", 0, 0x4F},
    {"Home SS3 H", "\x1bOH", 0, 0x47},
    {"End SS3 F", "\x1bOF", 0, 0x4F},
    {"Home tilde 1", "\x1b[1~", 0, 0x47},
    {"End tilde 4", "\x1b[4~", 0, 0x4F},
    {"Home rxvt", "\x1b[7~", 0, 0x47},
    {"End rxvt", "\x1b[8~", 0, 0x4F},
    {"PgUp", "\x1b[5~", 0, 0x49},
    {"PgDn", "\x1b[6~", 0, 0x51},
    {"Insert", "\x1b[2~", 0, 0x52},
    {"Delete", "\x1b[3~", 0, 0x53},
    {"Shift-Up is Up", "\x1b[1;2A", 0, 0x48},
    {"Ctrl-Left", "\x1b[1;5D", 0, 0x73},
    {"Ctrl-Right", "\x1b[1;5C", 0, 0x74},
    {"Ctrl-Home", "\x1b[1;5H", 0, 0x77},
    {"Ctrl-End", "\x1b[1;5F", 0, 0x75},
    {"Ctrl-PgUp", "\x1b[5;5~", 0, 0x84},
    {"Ctrl-PgDn", "\x1b[6;5~", 0, 0x76},
    {"Shift-PgUp rxvt is PgUp", "\x1b[5$", 0, 0x49},
    {"Shift-Tab", "\x1b[Z", 0, 0x0F},
    // Keypad in application mode.
    {"keypad Enter", "\x1bOM", 13, 0},
    {"keypad 0", "\x1bOp", '0', 0},
    {"keypad 9", "\x1bOy", '9', 0},
    {"keypad star", "\x1bOj", '*', 0},
    {"keypad minus", "\x1bOm", '-', 0},
    // Alt and a letter: ESC-prefixed meta.
    {"Alt-A", "\x1b" "a", 0, 0x1E},
    {"Alt-A shifted", "\x1b" "A", 0, 0x1E},
    {"Alt-B", "\x1b" "b", 0, 0x30},
    {"Alt-C", "\x1b" "c", 0, 0x2E},
    {"Alt-D", "\x1b" "d", 0, 0x20},
    {"Alt-E", "\x1b" "e", 0, 0x12},
    {"Alt-F", "\x1b" "f", 0, 0x21},
    {"Alt-G", "\x1b" "g", 0, 0x22},
    {"Alt-H", "\x1b" "h", 0, 0x23},
    {"Alt-I", "\x1b" "i", 0, 0x17},
    {"Alt-J", "\x1b" "j", 0, 0x24},
    {"Alt-K", "\x1b" "k", 0, 0x25},
    {"Alt-L", "\x1b" "l", 0, 0x26},
    {"Alt-M", "\x1b" "m", 0, 0x32},
    {"Alt-N", "\x1b" "n", 0, 0x31},
    {"Alt-O", "\x1b" "o", 0, 0x18},
    {"Alt-P", "\x1b" "p", 0, 0x19},
    {"Alt-Q", "\x1b" "q", 0, 0x10},
    {"Alt-R", "\x1b" "r", 0, 0x13},
    {"Alt-S", "\x1b" "s", 0, 0x1F},
    {"Alt-T", "\x1b" "t", 0, 0x14},
    {"Alt-U", "\x1b" "u", 0, 0x16},
    {"Alt-V", "\x1b" "v", 0, 0x2F},
    {"Alt-W", "\x1b" "w", 0, 0x11},
    {"Alt-X", "\x1b" "x", 0, 0x2D},
    {"Alt-Y", "\x1b" "y", 0, 0x15},
    {"Alt-Z", "\x1b" "z", 0, 0x2C},
};

// A complete sequence must be recognised at once, even though more bytes may follow: "\x1b[A"
// gives {0, 0x48} with length 3 and no wait.
TEST(TermViewKeys, EachSequenceIsItsPcKey) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    DecodedKey decoded = DecodeTerminalKey(c.bytes, true);
    // ASSERT leaves the whole test at the first row that is no key, since key and length have no
    // meaning then; the EXPECT lines let the other rows run.
    ASSERT_EQ(decoded.kind, KeyDecode::kKey);
    EXPECT_EQ(decoded.key, (PcKey{c.ascii, c.scan}));
    EXPECT_EQ(decoded.length, c.bytes.size());
  }
}

// The end of the delay must not cut a finished sequence down to a lone Esc: "\x1b[15~" stays F5
// (0x3F) and does not become 27 followed by typed characters.
TEST(TermViewKeys, WholeKeysDoNotDependOnTheEscapeDelay) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    DecodedKey decoded = DecodeTerminalKey(c.bytes, false);
    ASSERT_EQ(decoded.kind, KeyDecode::kKey);
    EXPECT_EQ(decoded.key, (PcKey{c.ascii, c.scan}));
  }
}

// The length must count the key's own bytes and not the whole buffer, so that a caller can drop
// them and decode the rest next. With "\x1b[A" and the added "z" the input has 4 bytes and the
// length is 3.
TEST(TermViewKeys, KeyIsDecodedFromTheFrontOfLongerInput) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    std::string input = c.bytes + "z";
    DecodedKey decoded = DecodeTerminalKey(input, true);
    ASSERT_EQ(decoded.kind, KeyDecode::kKey);
    EXPECT_EQ(decoded.key, (PcKey{c.ascii, c.scan}));
    EXPECT_EQ(decoded.length, c.bytes.size());
  }
}

// The result columns describe only the decoding with false as second argument. With true, every
// row must give kIncomplete, so that needs no column.
struct PrefixCase {
  const char* name;
  std::string bytes;
  // Once the escape delay has passed:
  KeyDecode kind;
  uint8_t ascii;
  uint8_t scan;
  // An unfinished escape sequence gives up only its ESC: "\x1b[15" yields 27 with length 1, and
  // "[15" stays in the input. "\x1bO" differs, as it is also a whole Alt-O and uses both bytes. A
  // cut UTF-8 character is dropped with all the bytes it has, so "\xe2\x96" has length 2.
  std::size_t length;
};

// Bytes that may be the start of something longer.
const PrefixCase kPrefixCases[] = {
    {"lone ESC", "\x1b", KeyDecode::kKey, 27, 0, 1},
    {"ESC [", "\x1b[", KeyDecode::kKey, 27, 0, 1},
    {"ESC [ 1", "\x1b[1", KeyDecode::kKey, 27, 0, 1},
    {"ESC [ 1 ;", "\x1b[1;", KeyDecode::kKey, 27, 0, 1},
    {"ESC [ 1 5", "\x1b[15", KeyDecode::kKey, 27, 0, 1},
    {"ESC [ [", "\x1b[[", KeyDecode::kKey, 27, 0, 1},
    {"ESC O is Alt-O", "\x1bO", KeyDecode::kKey, 0, 0x18, 2},
    {"ESC O 5", "\x1bO5", KeyDecode::kKey, 27, 0, 1},
    {"half a UTF-8 pair", "\xc3", KeyDecode::kSkip, 0, 0, 1},
    {"two thirds of a UTF-8 triple", "\xe2\x96", KeyDecode::kSkip, 0, 0, 2},
};

// "\x1bO" shows why the wait is needed: it may be Alt-O, or the first two bytes of F1 as "\x1bOP",
// and only the next byte or the delay can settle it.
TEST(TermViewKeys, PrefixWaitsForMoreWhileMoreMayFollow) {
  for (const PrefixCase& c : kPrefixCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeTerminalKey(c.bytes, true).kind, KeyDecode::kIncomplete);
  }
}

TEST(TermViewKeys, PrefixIsTakenAsItIsAfterTheEscapeDelay) {
  for (const PrefixCase& c : kPrefixCases) {
    SCOPED_TRACE(c.name);
    DecodedKey decoded = DecodeTerminalKey(c.bytes, false);
    EXPECT_EQ(decoded.kind, c.kind);
    // The zeros in the kSkip rows merely fill the columns, so the key is compared only where one
    // is expected. The length is compared for both kinds.
    if (c.kind == KeyDecode::kKey) {
      EXPECT_EQ(decoded.key, (PcKey{c.ascii, c.scan}));
    }
    EXPECT_EQ(decoded.length, c.length);
  }
}

// There is no scan column because the test compares only ascii, and each row that gives a key
// gives Esc, 27.
struct OtherCase {
  const char* name;
  std::string bytes;
  KeyDecode kind;
  uint8_t ascii;
  std::size_t length;
};

// The lengths say what survives. A well-formed but unknown sequence goes whole, so "\x1b[99~"
// takes 5 bytes and leaves no "99~" behind as typed text, while "\xc3" "a" loses only the lead
// byte and keeps the letter. Literals such as "\xc3" "a" must stay split, because a hex escape
// takes in every hex digit that follows it, and "\xc3a" would be read as one number too large for
// a char.
const OtherCase kOtherCases[] = {
    {"ESC ESC: the first is Esc", "\x1b\x1b", KeyDecode::kKey, 27, 1},
    {"ESC digit: Esc, then the digit", "\x1b" "1", KeyDecode::kKey, 27, 1},
    {"ESC space: Esc, then space", "\x1b ", KeyDecode::kKey, 27, 1},
    {"unknown CSI is skipped whole", "\x1b[99~", KeyDecode::kSkip, 0, 5},
    {"focus report is skipped", "\x1b[I", KeyDecode::kSkip, 0, 3},
    {"private CSI is skipped", "\x1b[?1;2c", KeyDecode::kSkip, 0, 7},
    {"bracketed paste mark is skipped", "\x1b[200~", KeyDecode::kSkip, 0, 6},
    {"CSI broken by a control byte", "\x1b[1\x01", KeyDecode::kKey, 27, 1},
    {"stray continuation byte", "\x80", KeyDecode::kSkip, 0, 1},
    {"invalid lead byte", "\xff", KeyDecode::kSkip, 0, 1},
    {"overlong encoding", "\xe0\x80\xa1", KeyDecode::kSkip, 0, 3},
    {"lead then ASCII", "\xc3" "a", KeyDecode::kSkip, 0, 1},
    {"code point outside code page 437", "\xe2\x82\xac", KeyDecode::kSkip, 0, 3},
    {"emoji", "\xf0\x9f\x98\x80", KeyDecode::kSkip, 0, 4},
};

// All rows are decoded with true, so this also checks that none of them waits: an ESC followed by
// a digit is settled as Esc at once.
TEST(TermViewKeys, OtherInput) {
  for (const OtherCase& c : kOtherCases) {
    SCOPED_TRACE(c.name);
    DecodedKey decoded = DecodeTerminalKey(c.bytes, true);
    EXPECT_EQ(decoded.kind, c.kind);
    EXPECT_EQ(decoded.length, c.length);
    if (c.kind == KeyDecode::kKey) {
      EXPECT_EQ(decoded.key.ascii, c.ascii);
    }
  }
}

// With no byte to use there can be neither a key nor a skip, so the answer is to wait even after
// the delay. The progress tests below therefore try nonempty inputs only.
TEST(TermViewKeys, EmptyInputWaits) {
  EXPECT_EQ(DecodeTerminalKey("", true).kind, KeyDecode::kIncomplete);
  EXPECT_EQ(DecodeTerminalKey("", false).kind, KeyDecode::kIncomplete);
}

// After the escape delay every input must give way: a key or a skip of at
// least one byte, never a wait.
TEST(TermViewKeys, EveryShortInputMakesProgressAfterTheDelay) {
  // The count 14 takes in the literal's terminating zero after its 13 written bytes, so NUL is
  // tried too. Three nested loops over 14 bytes make 2744 inputs, among them broken escape
  // sequences and broken UTF-8.
  const std::string alphabet = std::string("\x1b[O;12~PAa\xc3\xa9\x80", 14);
  std::string input;
  for (char a : alphabet) {
    for (char b : alphabet) {
      for (char c : alphabet) {
        input = {a, b, c};
        DecodedKey decoded = DecodeTerminalKey(input, false);
        ASSERT_NE(decoded.kind, KeyDecode::kIncomplete) << input;
        // A length of 0 would keep a caller that drops the used bytes on the same input for ever,
        // and one above the input's size would make it drop bytes it does not have.
        ASSERT_GE(decoded.length, 1u) << input;
        ASSERT_LE(decoded.length, input.size()) << input;
      }
    }
  }
}

// ---- the terminal's own key strings ----

using Capabilities = std::map<std::string, std::string>;

// Stands in for terminfo: the builder is handed a function from capability name to key string. A
// name the map lacks gives an empty string, the same answer the terminfo lookup further down gives
// for an absent capability.
TerminalKeyTable TableOf(const Capabilities& capabilities) {
  return KeyTableFromTerminfo([&](const char* name) {
    auto found = capabilities.find(name);
    return found == capabilities.end() ? std::string() : found->second;
  });
}

// A terminal's key, as its description names it, and the PC code it must give.
struct NamedKeyCase {
  const char* name;
  std::string bytes;
  uint8_t scan;
};

// The expected ascii is fixed at 0, so only keys with a scan code can be listed here; Backspace,
// which gives {8, 0}, has to be checked apart. SCOPED_TRACE names the failing row, as the reported
// line is the same for all of them.
void ExpectKeys(const TerminalKeyTable& table, const std::vector<NamedKeyCase>& cases) {
  for (const NamedKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedKey decoded = DecodeTerminalKey(c.bytes, true, table);
    EXPECT_EQ(decoded.kind, KeyDecode::kKey);
    EXPECT_EQ(decoded.length, c.bytes.size());
    EXPECT_EQ(decoded.key, (PcKey{0, c.scan}));
  }
}

// The Linux console's description (its keys as the console sends them):
// Shift-F1..F10 arrive as its kf11..kf20.
const Capabilities kLinuxConsole = {
    {"kf1", "\x1b[[A"},  {"kf2", "\x1b[[B"},  {"kf5", "\x1b[[E"},  {"kf6", "\x1b[17~"},
    {"kf10", "\x1b[21~"}, {"kf11", "\x1b[23~"}, {"kf12", "\x1b[24~"}, {"kf13", "\x1b[25~"},
    {"kf14", "\x1b[26~"}, {"kf15", "\x1b[28~"}, {"kf16", "\x1b[29~"}, {"kf17", "\x1b[31~"},
    {"kf18", "\x1b[32~"}, {"kf19", "\x1b[33~"}, {"kf20", "\x1b[34~"}, {"kcuu1", "\x1b[A"},
    {"knp", "\x1b[6~"},   {"kbs", "\x7f"},
};

// On this terminal kf(10+n) is Shift-Fn, with scan code 0x53 + n: kf11 gives 0x54 and kf20 gives
// 0x5D. The table has to win over the built-in decoder, which knows "\x1b[23~" as F11.
TEST(TermViewKeys, TheLinuxConsolesShiftedFunctionKeysAreItsKf11ToKf20) {
  TerminalKeyTable table = TableOf(kLinuxConsole);
  ExpectKeys(table, {{"F1", "\x1b[[A", 0x3B},       {"F5", "\x1b[[E", 0x3F},
                     {"F10", "\x1b[21~", 0x44},     {"Shift-F1", "\x1b[23~", 0x54},
                     {"Shift-F2", "\x1b[24~", 0x55}, {"Shift-F3", "\x1b[25~", 0x56},
                     {"Shift-F4", "\x1b[26~", 0x57}, {"Shift-F5", "\x1b[28~", 0x58},
                     {"Shift-F8", "\x1b[32~", 0x5B}, {"Shift-F10", "\x1b[34~", 0x5D},
                     {"Up", "\x1b[A", 0x48},        {"PgDn", "\x1b[6~", 0x51}});
  // Without the table the same bytes are F11, F12 and nothing.
  EXPECT_EQ(DecodeTerminalKey("\x1b[23~", true).key, (PcKey{0, 0x85}));
  EXPECT_EQ(DecodeTerminalKey("\x1b[25~", true).kind, KeyDecode::kSkip);
  // Backspace is no escape sequence: typed characters stay what they are.
  EXPECT_EQ(DecodeTerminalKey("\x7f", true, table).key, (PcKey{8, 0}));
}

// Each group of twelve is one modifier: kf1 on is plain, kf13 Shift, kf25 Ctrl, kf37 Ctrl-Shift,
// kf49 Alt and kf61 Alt-Shift. So kf34 is the tenth key of the Ctrl group, Ctrl-F10, 0x5E + 9 =
// 0x67. Here kf11 must stay F11, unlike on the Linux console.
TEST(TermViewKeys, AnXtermStyleDescriptionNumbersItsKeysInGroupsOfTwelve) {
  const Capabilities xterm = {
      {"kf1", "\x1bOP"},      {"kf11", "\x1b[23~"},    {"kf12", "\x1b[24~"},   {"kf13", "\x1b[1;2P"},
      {"kf22", "\x1b[21;2~"}, {"kf23", "\x1b[23;2~"},  {"kf25", "\x1b[1;5P"},  {"kf34", "\x1b[21;5~"},
      {"kf37", "\x1b[1;6P"},  {"kf49", "\x1b[1;3P"},   {"kf58", "\x1b[21;3~"}, {"kf61", "\x1b[1;4P"},
      {"kUP5", "\x1b[1;5A"},  {"kNXT5", "\x1b[6;5~"},  {"kHOM3", "\x1b[1;3H"}, {"kLFT", "\x1b[1;2D"},
      {"kcbt", "\x1b[Z"},
  };
  // Some combinations share a code with a simpler one: Ctrl-Shift-F1 gives the code of Ctrl-F1,
  // Alt-Shift-F1 that of Alt-F1, and Alt-Home and Shift-Left those of the bare keys.
  ExpectKeys(TableOf(xterm), {{"F1", "\x1bOP", 0x3B},           {"F11", "\x1b[23~", 0x85},
                              {"F12", "\x1b[24~", 0x86},         {"Shift-F1", "\x1b[1;2P", 0x54},
                              {"Shift-F10", "\x1b[21;2~", 0x5D}, {"Shift-F11", "\x1b[23;2~", 0x87},
                              {"Ctrl-F1", "\x1b[1;5P", 0x5E},    {"Ctrl-F10", "\x1b[21;5~", 0x67},
                              {"Ctrl-Shift-F1", "\x1b[1;6P", 0x5E}, {"Alt-F1", "\x1b[1;3P", 0x68},
                              {"Alt-F10", "\x1b[21;3~", 0x71},   {"Alt-Shift-F1", "\x1b[1;4P", 0x68},
                              {"Ctrl-Up", "\x1b[1;5A", 0x8D},    {"Ctrl-PgDn", "\x1b[6;5~", 0x76},
                              {"Alt-Home", "\x1b[1;3H", 0x47},   {"Shift-Left", "\x1b[1;2D", 0x4B},
                              {"Shift-Tab", "\x1b[Z", 0x0F}});
}

// The bytes for kf11 and kf12 are the same as on the Linux console, where they mean Shift-F1 and
// Shift-F2. With no key named beyond kf12 they must keep their plain meaning.
TEST(TermViewKeys, ADescriptionOfTwelveKeysKeepsF11AndF12) {
  const Capabilities screen = {{"kf1", "\x1bOP"}, {"kf11", "\x1b[23~"}, {"kf12", "\x1b[24~"}};
  ExpectKeys(TableOf(screen), {{"F11", "\x1b[23~", 0x85}, {"F12", "\x1b[24~", 0x86}});
}

TEST(TermViewKeys, TheTableWaitsForTheRestOfItsStringsAndGivesWayAfterTheDelay) {
  TerminalKeyTable table = TableOf(kLinuxConsole);
  // "\x1b[3" begins the console's kf17 to kf20 ("\x1b[31~" and on), and "\x1b[[" begins its kf1.
  EXPECT_EQ(DecodeTerminalKey("\x1b[3", true, table).kind, KeyDecode::kIncomplete);
  EXPECT_EQ(DecodeTerminalKey("\x1b[[", true, table).kind, KeyDecode::kIncomplete);
  DecodedKey given_up = DecodeTerminalKey("\x1b[3", false, table);
  // Only progress is required here; whether the bytes become Esc or a skip is left open.
  EXPECT_NE(given_up.kind, KeyDecode::kIncomplete);
  EXPECT_GE(given_up.length, 1u);
  // A key of the table followed by more bytes: only its own bytes are used.
  DecodedKey first = DecodeTerminalKey("\x1b[25~a", true, table);
  EXPECT_EQ(first.key, (PcKey{0, 0x56}));
  // Five of the six bytes belong to kf13, which is Shift-F3 here; the "a" remains for the next
  // call.
  EXPECT_EQ(first.length, 5u);
  // What the table does not name goes to the built-in decoder.
  EXPECT_EQ(DecodeTerminalKey("\x1b[1;5P", true, table).key, (PcKey{0, 0x5E}));
  EXPECT_EQ(DecodeTerminalKey("\x1bx", true, table).key, (PcKey{0, 0x2D}));
}

// With a terminal's table too, every input gives way after the escape delay
// and never uses more bytes than it has.
TEST(TermViewKeys, EveryShortInputMakesProgressWithTheConsolesTable) {
  // Matching against the table brings waits of its own, so progress is checked again with it. Four
  // bytes are enough for a whole table key ("\x1b[[A"), the start of a longer one ("\x1b[23") and
  // a start that goes wrong ("\x1b[2x").
  TerminalKeyTable table = TableOf(kLinuxConsole);
  // As above, the count takes in the terminating zero: 11 written bytes and NUL.
  const std::string alphabet = std::string("\x1b[~[A23459x", 12);
  for (char a : alphabet) {
    for (char b : alphabet) {
      for (char c : alphabet) {
        for (char d : alphabet) {
          std::string input = {a, b, c, d};
          DecodedKey decoded = DecodeTerminalKey(input, false, table);
          ASSERT_NE(decoded.kind, KeyDecode::kIncomplete) << input;
          ASSERT_GE(decoded.length, 1u) << input;
          ASSERT_LE(decoded.length, input.size()) << input;
        }
      }
    }
  }
}

// The descriptions installed on this system, read through terminfo itself.
TEST(TermViewKeys, InstalledDescriptionsGiveTheSysopsKeys) {
  struct InstalledCase {
    const char* term;
    std::vector<NamedKeyCase> keys;
  };
  const InstalledCase cases[] = {
      {"linux", {{"Shift-F1", "\x1b[23~", 0x54}, {"Shift-F3", "\x1b[25~", 0x56}, {"Shift-F10", "\x1b[34~", 0x5D},
                 {"F1", "\x1b[[A", 0x3B}}},
      {"xterm", {{"Shift-F1", "\x1b[1;2P", 0x54}, {"Ctrl-F5", "\x1b[15;5~", 0x62}, {"Alt-F1", "\x1b[1;3P", 0x68}}},
      {"tmux-256color", {{"Shift-F2", "\x1b[1;2Q", 0x55}, {"Ctrl-F10", "\x1b[21;5~", 0x67}}},
      {"screen", {{"F1", "\x1bOP", 0x3B}, {"F11", "\x1b[23~", 0x85}}},
      {"vt220", {{"Shift-F3", "\x1b[25~", 0x56}}},
  };
  for (const InstalledCase& c : cases) {
    int error = 0;
    // With an error pointer given, setupterm returns on failure; with a null one it would print a
    // message and end the program. A missing entry is passed over, so the test also succeeds where
    // few descriptions are installed.
    if (setupterm(c.term, -1, &error) != OK) {
      std::printf("skipped: no terminfo entry for %s on this system\n", c.term);
      continue;
    }
    SCOPED_TRACE(c.term);
    // tigetstr reads the terminal setupterm has just made current, so the table must be built
    // between setupterm and del_curterm.
    TerminalKeyTable table = KeyTableFromTerminfo([](const char* name) {
      char* value = tigetstr(name);
      // tigetstr gives null for a capability the terminal lacks and -1 for a name that is no
      // string capability. Neither may be used to construct a std::string, so both become the
      // empty string.
      if (value == nullptr || value == reinterpret_cast<char*>(-1)) return std::string();
      return std::string(value);
    });
    // Frees this round's description before the next one is loaded. The keys are checked
    // afterwards, so the table has to work without it.
    del_curterm(cur_term);
    ExpectKeys(table, c.keys);
  }
}

// Zero can mean "no such Alt key" because no letter has scan code 0: the Alt rows above run from
// 0x10 (Q) to 0x32 (M).
TEST(TermViewKeys, AltLetterScanIsZeroForOtherCharacters) {
  EXPECT_EQ(AltLetterScan('1'), 0);
  EXPECT_EQ(AltLetterScan('['), 0);
  EXPECT_EQ(AltLetterScan('m'), 0x32);
}

}  // namespace
