/*
 * Takes the text of a QV_COMn variable apart into a ComSetting. ParseComSetting first lets
 * TakeSuffixes strip the options from the right end, one per round, and then splits what remains
 * at its first colon into kind and address. The flags set in the ComSetting double as the record
 * of which options have been seen, so it has to start out cleared. Whether the kind exists or the
 * address makes sense is not judged here.
 */
#include "transport/com_setting.h"

#include <cctype>

namespace upleech {

namespace {

constexpr unsigned long kHighestBase = 0xFFF8;  // the UART's eight registers fit below 64K
constexpr unsigned long kHighestIrq = 15;
const std::string kUtf8Suffix = ",utf8";
const std::string kPacedSuffix = ",paced";

struct ChipSuffix {
  const char* text;
  UartChip chip;
};
constexpr ChipSuffix kChipSuffixes[] = {
    {",16550a", UartChip::k16550A},
    {",16450", UartChip::k16450},
    {",8250", UartChip::k8250},
};

// Whether text ends with suffix, letters in any case.
bool EndsWith(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  std::string tail = text.substr(text.size() - suffix.size());
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return tail == suffix;
}

bool EndsWithUtf8(const std::string& text) { return EndsWith(text, kUtf8Suffix); }
bool EndsWithPaced(const std::string& text) { return EndsWith(text, kPacedSuffix); }

// The chip suffix text ends with, or null.
const ChipSuffix* ChipSuffixAtEnd(const std::string& text) {
  for (const ChipSuffix& suffix : kChipSuffixes) {
    if (EndsWith(text, suffix.text)) return &suffix;
  }
  return nullptr;
}

bool ParseHex(const std::string& digits, unsigned long max, unsigned long* number) {
  // The length limit keeps the value within 32 bits, so it cannot wrap before it is compared with
  // max. Leading zeros count towards the eight digits.
  if (digits.empty() || digits.size() > 8) return false;
  unsigned long value = 0;
  for (char ch : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    int lower = std::tolower(static_cast<unsigned char>(ch));
    value = value * 16 + static_cast<unsigned long>(std::isdigit(lower) ? lower - '0' : lower - 'a' + 10);
  }
  if (value > max) return false;
  *number = value;
  return true;
}

bool ParseBase(const std::string& text, unsigned long* base) {
  // Hexadecimal needs the prefix: 0x2E8 and 744 name the same base, while 2E8 is refused. A bare
  // "0x" goes to the decimal branch and fails there.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) return ParseHex(text.substr(2), kHighestBase, base);
  return ParseDecimal(text, kHighestBase, base);
}

// The text after the last '@' is meant as a placement when it starts as one
// would (a digit or the colon; nothing at all counts too) and is not part of
// a path (holds no '/'): "tty:/dev/serial/by-id/usb-x@y" keeps its '@'.
bool LooksLikePlacement(const std::string& value, std::size_t at) {
  if (at == std::string::npos || value.find('/', at) != std::string::npos) return false;
  // A lone '@' at the end is claimed as a placement so that TakePlacement reports it, instead of
  // it slipping into the address.
  if (at + 1 == value.size()) return true;
  char first = value[at + 1];
  return std::isdigit(static_cast<unsigned char>(first)) || first == ':';
}

// The system board's own ports on the emulated PC: a UART's eight
// registers placed over them would cut off the interrupt controllers.
struct SystemPorts {
  unsigned long first, last;
  const char* name;
};
constexpr SystemPorts kSystemPorts[] = {
    {0x20, 0x21, "the master interrupt controller's ports 0x20-0x21"},
    {0xA0, 0xA1, "the secondary interrupt controller's ports 0xA0-0xA1"},
};
constexpr unsigned long kUartRegisters = 8;

const SystemPorts* SystemPortsCovered(unsigned long base) {
  for (const SystemPorts& ports : kSystemPorts) {
    // Compares the closed ranges base..base+7 and first..last. Base 0x19 reaches 0x20 and is
    // refused; 0x18 ends at 0x1F and passes.
    if (base <= ports.last && base + kUartRegisters - 1 >= ports.first) return &ports;
  }
  return nullptr;
}

bool TakePlacement(const std::string& suffix, ComSetting* setting, std::string* error) {
  std::size_t colon = suffix.find(':');
  unsigned long base = 0;
  unsigned long irq = 0;
  // The colon test must come first, as the substr calls rely on a real position. Base 0 is ruled
  // out here because ParseBase accepts it.
  if (colon == std::string::npos || !ParseBase(suffix.substr(0, colon), &base) || base == 0 ||
      !ParseDecimal(suffix.substr(colon + 1), kHighestIrq, &irq)) {
    *error = "bad UART placement \"@" + suffix +
             "\" (expected @BASE:IRQ, BASE 0x1..0xFFF8 in hex with 0x or decimal, IRQ 0..15)";
    return false;
  }
  if (const SystemPorts* ports = SystemPortsCovered(base)) {
    *error = "UART placement \"@" + suffix + "\" would cover " + ports->name +
             " (system ports; place the UART elsewhere)";
    return false;
  }
  // Set only after all checks, so a refused placement leaves the setting unplaced. The limits on
  // base and irq make the narrowing casts lossless.
  setting->placed = true;
  setting->base = static_cast<uint16_t>(base);
  setting->irq = static_cast<uint8_t>(irq);
  return true;
}

// Takes ",utf8", ",paced", the chip and "@BASE:IRQ" off the end of rest,
// in any order.
bool TakeSuffixes(std::string* rest, ComSetting* setting, std::string* error) {
  // Four rounds are enough for the four kinds of suffix, each taken at most once. For
  // "fd:5@0x2E8:5,utf8" the first round removes ",utf8", the second takes base 0x2E8 and IRQ 5,
  // and the third finds nothing and stops with "fd:5".
  for (int round = 0; round < 4; ++round) {
    if (!setting->utf8 && EndsWithUtf8(*rest)) {
      setting->utf8 = true;
      rest->resize(rest->size() - kUtf8Suffix.size());
      continue;
    }
    if (!setting->paced && EndsWithPaced(*rest)) {
      setting->paced = true;
      rest->resize(rest->size() - kPacedSuffix.size());
      continue;
    }
    const ChipSuffix* chip = ChipSuffixAtEnd(*rest);
    if (!setting->chip_given && chip != nullptr) {
      setting->chip_given = true;
      setting->chip = chip->chip;
      rest->resize(rest->size() - std::string(chip->text).size());
      continue;
    }
    // Tried last because a placement runs from the '@' to the end of the text; a ",utf8" still
    // standing there would be read as part of the IRQ.
    std::size_t at = rest->rfind('@');
    if (!setting->placed && LooksLikePlacement(*rest, at)) {
      if (!TakePlacement(rest->substr(at + 1), setting, error)) return false;
      rest->resize(at);
      continue;
    }
    break;
  }
  // A suffix still at the end is one whose flag was already set, so it is a repeat. Chips are
  // tested apart because two different ones, such as ",8250,16450", conflict as well.
  if (ChipSuffixAtEnd(*rest) != nullptr) {
    *error = "more than one UART chip given (one of ,16550a ,16450 ,8250)";
    return false;
  }
  if (EndsWithUtf8(*rest) || EndsWithPaced(*rest) || LooksLikePlacement(*rest, rest->rfind('@'))) {
    *error = "a suffix is given twice";
    return false;
  }
  return true;
}

}  // namespace

// Signs and spaces fail the digit test, and *number is written only on success.
bool ParseDecimal(const std::string& text, unsigned long max, unsigned long* number) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long value = 0;
  for (char ch : text) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    value = value * 10 + static_cast<unsigned long>(ch - '0');
  }
  if (value > max) return false;
  *number = value;
  return true;
}

bool ParseComSetting(const std::string& value, ComSetting* setting, std::string* error) {
  *setting = ComSetting{};
  std::string rest = value;
  if (!TakeSuffixes(&rest, setting, error)) return false;
  std::size_t colon = rest.find(':');
  setting->kind = rest.substr(0, colon);
  if (colon != std::string::npos) {
    // Tells "fd:" from "fd", as both leave the address empty.
    setting->has_address = true;
    setting->address = rest.substr(colon + 1);
  }
  if (setting->kind.empty()) {
    *error = "no transport named (expected KIND:ADDRESS, for example telnet-listen:0.0.0.0:2323)";
    return false;
  }
  return true;
}

}  // namespace upleech
