#include "view/term_view_keys.h"

#include "common/cp437.h"

namespace upleech {

namespace {

constexpr char kEsc = 0x1B;

// Alt scan codes of the letter keys, a to z.
constexpr uint8_t kAltLetterScans[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// What the shift keys held with a key make of it on the PC.
enum class Shift : uint8_t { kNone, kShift, kCtrl, kAlt };

// The xterm modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
Shift ShiftOfParameter(int parameter) {
  int bits = parameter > 0 ? parameter - 1 : 0;
  if (bits & (2 | 8)) return Shift::kAlt;
  if (bits & 4) return Shift::kCtrl;
  if (bits & 1) return Shift::kShift;
  return Shift::kNone;
}

// F1..F10 and F11, F12: plain, Shift, Ctrl, Alt.
constexpr uint8_t kFunctionBase[4] = {kScanF1, kScanShiftF1, kScanCtrlF1, kScanAltF1};
constexpr uint8_t kF11Base[4] = {0x85, 0x87, 0x89, 0x8B};

uint8_t FunctionKeyScan(int number, Shift shift) {
  auto column = static_cast<int>(shift);
  if (number <= 10) return static_cast<uint8_t>(kFunctionBase[column] + number - 1);
  return static_cast<uint8_t>(kF11Base[column] + number - 11);
}

enum class Nav : uint8_t { kUp, kDown, kLeft, kRight, kHome, kEnd, kPageUp, kPageDown, kInsert, kDelete };

struct NavScans {
  uint8_t plain;
  uint8_t ctrl;
};

// Shift and Alt leave the grey keys as they are; Ctrl has codes of its own.
constexpr NavScans kNavScans[] = {
    {kScanUp, 0x8D},     {kScanDown, 0x91},     {kScanLeft, 0x73},     {kScanRight, 0x74},
    {kScanHome, 0x77},   {kScanEnd, 0x75},      {kScanPageUp, 0x84},   {kScanPageDown, 0x76},
    {kScanInsert, 0x92}, {kScanDelete, 0x93},
};

uint8_t NavScan(Nav nav, Shift shift) {
  const NavScans& scans = kNavScans[static_cast<int>(nav)];
  return shift == Shift::kCtrl ? scans.ctrl : scans.plain;
}

// What a sequence names, before the shift keys are applied.
struct KeyName {
  enum Kind : uint8_t { kNone, kNav, kFunction, kAscii, kExtended } kind;
  uint8_t value;  // Nav, function key number, ascii byte or scan code
};

constexpr KeyName kNoKey{KeyName::kNone, 0};

constexpr KeyName NavKey(Nav nav) { return {KeyName::kNav, static_cast<uint8_t>(nav)}; }
constexpr KeyName FunctionKey(int number) { return {KeyName::kFunction, static_cast<uint8_t>(number)}; }

// The final letters shared by CSI and SS3 sequences (ESC [ A, ESC O A, ...).
KeyName LetterKey(char final) {
  switch (final) {
    case 'A': return NavKey(Nav::kUp);
    case 'B': return NavKey(Nav::kDown);
    case 'C': return NavKey(Nav::kRight);
    case 'D': return NavKey(Nav::kLeft);
    case 'H': return NavKey(Nav::kHome);
    case 'F': return NavKey(Nav::kEnd);
    case 'P': return FunctionKey(1);
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    default: return kNoKey;
  }
}

// ESC [ n ~ : the VT220 numbering of the editing and function keys.
KeyName TildeKey(int number) {
  switch (number) {
    case 1: case 7: return NavKey(Nav::kHome);
    case 2: return NavKey(Nav::kInsert);
    case 3: return NavKey(Nav::kDelete);
    case 4: case 8: return NavKey(Nav::kEnd);
    case 5: return NavKey(Nav::kPageUp);
    case 6: return NavKey(Nav::kPageDown);
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(number - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(number - 11);
    case 23: case 24: return FunctionKey(number - 12);
    default: return kNoKey;
  }
}

// ESC O x of the keypad in application mode.
KeyName KeypadKey(char final) {
  if (final == 'M') return {KeyName::kAscii, 13};
  if (final == 'X') return {KeyName::kAscii, '='};
  static constexpr char kKeypad[] = "*+,-./0123456789";  // ESC O j .. ESC O y
  if (final >= 'j' && final <= 'y') return {KeyName::kAscii, static_cast<uint8_t>(kKeypad[final - 'j'])};
  return kNoKey;
}

DecodedKey Key(PcKey key, std::size_t length) { return {KeyDecode::kKey, key, length}; }
DecodedKey Skip(std::size_t length) { return {KeyDecode::kSkip, {0, 0}, length}; }
DecodedKey Incomplete() { return {KeyDecode::kIncomplete, {0, 0}, 0}; }
DecodedKey EscKey() { return Key({27, 0}, 1); }

DecodedKey Resolve(KeyName name, Shift shift, std::size_t length) {
  switch (name.kind) {
    case KeyName::kNav: return Key({0, NavScan(static_cast<Nav>(name.value), shift)}, length);
    case KeyName::kFunction: return Key({0, FunctionKeyScan(name.value, shift)}, length);
    case KeyName::kAscii: return Key({name.value, 0}, length);
    case KeyName::kExtended: return Key({0, name.value}, length);
    case KeyName::kNone: break;
  }
  return Skip(length);
}

bool IsParameterByte(char c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediateByte(char c) { return c >= 0x20 && c <= 0x2F; }
bool IsFinalByte(char c) { return c >= 0x40 && c <= 0x7E; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The numbers of a parameter string "n;m": absent numbers are 1.
struct Parameters {
  int first = 1;
  int second = 1;
  bool private_marker = false;
};

Parameters ParseParameters(std::string_view text) {
  Parameters parameters;
  int index = 0;
  int value = -1;
  auto store = [&] {
    if (value >= 0 && index == 0) parameters.first = value;
    if (value >= 0 && index == 1) parameters.second = value;
  };
  for (char c : text) {
    if (IsDigit(c)) {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 9999) value = 9999;
    } else if (c == ';') {
      store();
      ++index;
      value = -1;
    } else {
      parameters.private_marker = true;
    }
  }
  store();
  return parameters;
}

// The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
DecodedKey DecodeConsoleFunctionKey(std::string_view bytes, bool more_may_follow) {
  if (bytes.size() < 4) return more_may_follow ? Incomplete() : EscKey();
  char final = bytes[3];
  if (final >= 'A' && final <= 'E') return Key({0, FunctionKeyScan(final - 'A' + 1, Shift::kNone)}, 4);
  return Skip(4);
}

KeyName CsiKey(const Parameters& parameters, char final, Shift* shift) {
  *shift = ShiftOfParameter(parameters.second);
  switch (final) {
    case '~': return TildeKey(parameters.first);
    case '^': *shift = Shift::kCtrl; return TildeKey(parameters.first);   // rxvt
    case '$': *shift = Shift::kShift; return TildeKey(parameters.first);  // rxvt
    case '@': *shift = Shift::kCtrl; return TildeKey(parameters.first);   // rxvt, Ctrl and Shift
    case 'Z': return {KeyName::kExtended, 0x0F};                          // Shift-Tab
    default: return LetterKey(final);
  }
}

// ESC [ parameters intermediates final.
DecodedKey DecodeCsi(std::string_view bytes, bool more_may_follow) {
  if (bytes.size() > 2 && bytes[2] == '[') return DecodeConsoleFunctionKey(bytes, more_may_follow);
  std::size_t end = 2;
  while (end < bytes.size() && IsParameterByte(bytes[end])) ++end;
  std::size_t parameters_end = end;
  bool rxvt_shift = end < bytes.size() && bytes[end] == '$';  // rxvt ends Shift keys with '$'
  while (!rxvt_shift && end < bytes.size() && IsIntermediateByte(bytes[end])) ++end;
  if (end == bytes.size()) return more_may_follow ? Incomplete() : EscKey();
  char final = bytes[end];
  if (!IsFinalByte(final) && !rxvt_shift) return EscKey();
  std::size_t length = end + 1;
  Parameters parameters = ParseParameters(bytes.substr(2, parameters_end - 2));
  if (parameters.private_marker || parameters_end != end) return Skip(length);
  Shift shift = Shift::kNone;
  KeyName name = CsiKey(parameters, final, &shift);
  return Resolve(name, shift, length);
}

// ESC O [modifier] final: cursor and function keys in application mode.
DecodedKey DecodeSs3(std::string_view bytes, bool more_may_follow) {
  std::size_t end = 2;
  while (end < bytes.size() && IsDigit(bytes[end])) ++end;
  if (end == bytes.size()) {
    if (more_may_follow) return Incomplete();
    if (end == 2) return Key({0, AltLetterScan('O')}, 2);
    return EscKey();
  }
  char final = bytes[end];
  if (!IsFinalByte(final)) {
    return end == 2 ? Key({0, AltLetterScan('O')}, 2) : EscKey();
  }
  std::size_t length = end + 1;
  Parameters parameters = ParseParameters(bytes.substr(2, end - 2));
  Shift shift = ShiftOfParameter(parameters.first);
  KeyName name = LetterKey(final);
  if (name.kind == KeyName::kNone) name = KeypadKey(final);
  return Resolve(name, shift, length);
}

DecodedKey DecodeEscape(std::string_view bytes, bool more_may_follow) {
  if (bytes.size() == 1) return more_may_follow ? Incomplete() : EscKey();
  char next = bytes[1];
  if (next == '[') return DecodeCsi(bytes, more_may_follow);
  if (next == 'O') return DecodeSs3(bytes, more_may_follow);
  uint8_t alt = AltLetterScan(next);
  if (alt != 0) return Key({0, alt}, 2);
  return EscKey();
}

DecodedKey DecodeAscii(uint8_t byte) {
  if (byte == 0x00) return Key({0, 0x03}, 1);  // Ctrl-@, as the PC's Ctrl-2
  if (byte == 0x7F) return Key({8, 0}, 1);     // the Backspace key of most terminals
  return Key({byte, 0}, 1);
}

// The length a UTF-8 lead byte announces; 0 for a byte that cannot lead.
std::size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

constexpr char32_t kUtf8Minimum[5] = {0, 0, 0x80, 0x800, 0x10000};

DecodedKey DecodeUtf8(std::string_view bytes, bool more_may_follow) {
  auto lead = static_cast<uint8_t>(bytes[0]);
  std::size_t length = Utf8Length(lead);
  if (length == 0) return Skip(1);
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i == bytes.size()) return more_may_follow ? Incomplete() : Skip(i);
    auto byte = static_cast<uint8_t>(bytes[i]);
    if ((byte & 0xC0) != 0x80) return Skip(i);
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  uint8_t cp437 = 0;
  if (code_point < kUtf8Minimum[length] || !UnicodeToCp437(code_point, &cp437)) return Skip(length);
  return Key({cp437, 0}, length);
}

}  // namespace

uint8_t AltLetterScan(char letter) {
  if (letter >= 'a' && letter <= 'z') return kAltLetterScans[letter - 'a'];
  if (letter >= 'A' && letter <= 'Z') return kAltLetterScans[letter - 'A'];
  return 0;
}

DecodedKey DecodeTerminalKey(std::string_view bytes, bool more_may_follow) {
  if (bytes.empty()) return Incomplete();
  auto first = static_cast<uint8_t>(bytes[0]);
  if (first == kEsc) return DecodeEscape(bytes, more_may_follow);
  if (first < 0x80) return DecodeAscii(first);
  return DecodeUtf8(bytes, more_may_follow);
}

namespace {

// The PC key of function key kf<number> of a description whose groups
// hold group_size keys (0: no groups, kf1..kf12 plain).
bool FunctionKeyOfNumber(int number, int group_size, PcKey* key) {
  Shift shift = Shift::kNone;
  int within = number;
  if (group_size == 12) {
    static constexpr Shift kGroups[] = {Shift::kNone, Shift::kShift, Shift::kCtrl, Shift::kCtrl, Shift::kAlt,
                                        Shift::kAlt};
    shift = kGroups[(number - 1) / 12];
    within = (number - 1) % 12 + 1;
  } else if (group_size == 10 && number > 10) {
    if (number > 20) return false;  // rxvt's further keys: the built-in table knows their form
    shift = Shift::kShift;
    within = number - 10;
  } else if (number > 12) {
    return false;
  }
  *key = PcKey{0, FunctionKeyScan(within, shift)};
  return true;
}

// How a description numbers its function keys: 12 where kf13 is a
// modified F1 (its string carries a parameter), 10 where it has kf20 in
// the VT220 numbering, else 0.
int FunctionKeyGroupSize(const TerminalStringLookup& lookup) {
  std::string f13 = lookup("kf13");
  if (f13.find(';') != std::string::npos) return 12;
  if (!lookup("kf20").empty()) return 10;
  return 0;
}

struct NavCapability {
  const char* name;  // the standard name; the extended names add a modifier digit
  const char* extended;
  Nav nav;
};

constexpr NavCapability kNavCapabilities[] = {
    {"kcuu1", "kUP", Nav::kUp},     {"kcud1", "kDN", Nav::kDown},     {"kcub1", "kLFT", Nav::kLeft},
    {"kcuf1", "kRIT", Nav::kRight}, {"khome", "kHOM", Nav::kHome},    {"kend", "kEND", Nav::kEnd},
    {"kpp", "kPRV", Nav::kPageUp},  {"knp", "kNXT", Nav::kPageDown}, {"kich1", "kIC", Nav::kInsert},
    {"kdch1", "kDC", Nav::kDelete},
};

void AddKey(TerminalKeyTable& table, const std::string& bytes, PcKey key) {
  if (bytes.size() < 2 || bytes[0] != kEsc) return;
  for (const TerminalKeyString& known : table.keys) {
    if (known.bytes == bytes) return;  // the first naming wins
  }
  table.keys.push_back({bytes, key});
}

void AddNavKeys(TerminalKeyTable& table, const TerminalStringLookup& lookup) {
  for (const NavCapability& capability : kNavCapabilities) {
    AddKey(table, lookup(capability.name), {0, NavScan(capability.nav, Shift::kNone)});
    // The xterm modifier digits: 2 Shift, 3 Alt, 4 Shift-Alt, 5 Ctrl, 6
    // Ctrl-Shift, 7 Ctrl-Alt; the bare extended name is the shifted key.
    AddKey(table, lookup(capability.extended), {0, NavScan(capability.nav, Shift::kShift)});
    for (int digit = 2; digit <= 7; ++digit) {
      std::string name = std::string(capability.extended) + static_cast<char>('0' + digit);
      Shift shift = ShiftOfParameter(digit);
      AddKey(table, lookup(name.c_str()), {0, NavScan(capability.nav, shift)});
    }
  }
  AddKey(table, lookup("kri"), {0, NavScan(Nav::kUp, Shift::kShift)});
  AddKey(table, lookup("kind"), {0, NavScan(Nav::kDown, Shift::kShift)});
  AddKey(table, lookup("kcbt"), {0, 0x0F});  // Shift-Tab
}

}  // namespace

TerminalKeyTable KeyTableFromTerminfo(const TerminalStringLookup& lookup) {
  TerminalKeyTable table;
  const int group_size = FunctionKeyGroupSize(lookup);
  for (int number = 1; number <= 63; ++number) {
    PcKey key{};
    if (!FunctionKeyOfNumber(number, group_size, &key)) continue;
    std::string name = "kf" + std::to_string(number);
    AddKey(table, lookup(name.c_str()), key);
  }
  AddNavKeys(table, lookup);
  return table;
}

DecodedKey DecodeTerminalKey(std::string_view bytes, bool more_may_follow, const TerminalKeyTable& table) {
  const TerminalKeyString* longest = nullptr;
  bool longer_may_come = false;
  for (const TerminalKeyString& entry : table.keys) {
    if (bytes.substr(0, entry.bytes.size()) == entry.bytes) {
      if (longest == nullptr || entry.bytes.size() > longest->bytes.size()) longest = &entry;
    } else if (bytes.size() < entry.bytes.size() && entry.bytes.compare(0, bytes.size(), bytes) == 0) {
      longer_may_come = true;
    }
  }
  if (longer_may_come && more_may_follow) return Incomplete();
  if (longest != nullptr) return Key(longest->key, longest->bytes.size());
  return DecodeTerminalKey(bytes, more_may_follow);
}

}  // namespace upleech
