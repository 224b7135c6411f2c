/*
 * Builds one-line hints for the sysop and writes them to standard error, either at once or held
 * back until the program's end. The functions that build a hint return its text and write nothing;
 * an empty string means there is nothing to say, and the writer and the holder both drop it. They
 * share one state: the node argument in two forms, which can change the hint for a missing file,
 * and the list of held lines.
 */
#include "os/hints.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/module_reset.h"
#include "common/shown_controls.h"
#include "os/dos_codes.h"
#include "os/paths.h"

extern char** environ;

namespace upleech {

namespace {

struct HintsState {
  std::string typed_node;
  std::string decimal_node;
  std::vector<std::string> held;  // lines for the program's end
};

HintsState Hints;

bool SameIgnoringCase(const std::string& name, const char* entry, std::size_t length) {
  // The entry runs on into "=value" with no terminator after the name, so equal lengths are
  // settled first and bound the loop.
  if (length != name.size()) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(entry[i]))) {
      return false;
    }
  }
  return true;
}

// A variable whose name differs from variable only in case; empty if none.
std::string NameInOtherCase(const std::string& variable) {
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    auto length = static_cast<std::size_t>(equals - *entry);
    // The exact spelling is skipped: it is in the environment too when the variable is set but
    // empty, and would otherwise be offered as its own alternative.
    if (SameIgnoringCase(variable, *entry, length) && variable.compare(0, length, *entry, length) != 0) {
      return std::string(*entry, length);
    }
  }
  return "";
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A name built from a node argument that is not plain digits.
bool NamedByOddNodeArgument(const std::string& name) {
  // With "03" typed and "3" as its decimal form, a name ending in ".03" matches. Typed as "3" the
  // forms are equal and nothing is odd about the name.
  if (Hints.typed_node.empty() || Hints.typed_node == Hints.decimal_node) return false;
  return EndsWith(name, "." + Hints.typed_node);
}

bool HasDrive(const std::string& name) {
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

}  // namespace

void WriteHintLine(const std::string& text) {
  if (text.empty()) return;
  std::fprintf(stderr, "hint: %s\n", ControlsShown(text).c_str());
  std::fflush(stderr);
}

std::string UnsetVariableHint(const std::string& variable) {
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && *value != '\0') return "";
  std::string other = NameInOtherCase(variable);
  std::string said = variable + (value == nullptr ? " is not set" : " is empty");
  if (!other.empty()) said += " (" + other + " is, but the name must be written " + variable + ")";
  return said;
}

std::string PathHint(int code, const std::string& name) {
  if (code == kDosInvalidDrive && HasDrive(name)) {
    std::string drive(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
    std::string variable = "QV_DRIVE_" + drive;
    std::string why = UnsetVariableHint(variable);
    // The variable has a value, so the drive was refused for another reason and this hint would
    // mislead.
    if (why.empty()) return "";
    return "drive " + drive + ": stands for no directory: " + why + "; set " + variable +
           " to the Linux directory of " + drive + ":\\";
  }
  std::string path;
  if (ResolvePath(name, &path) != kDosOk) return "";
  // Tested before the plain path hint below, which would show the path but not why no file is
  // there.
  if (code == kDosFileNotFound && NamedByOddNodeArgument(name)) {
    return "the node argument \"" + Hints.typed_node + "\" is used as typed in this name (" + path +
           "); start the door with the node in plain digits: " + Hints.decimal_node;
  }
  if (path == name) return "";
  return name + " is " + path + " on this system";
}

std::string ShortRecordHint(const std::string& name, std::size_t file_bytes, std::size_t record_bytes) {
  std::string path;
  std::string file = ResolvePath(name, &path) == kDosOk && path != name ? name + " (" + path + ")" : name;
  return file + " holds " + std::to_string(file_bytes) + " bytes; its record is " +
         std::to_string(record_bytes) + " bytes: the file was cut short or is not that record";
}

void HoldHintLine(const std::string& text) {
  if (text.empty()) return;
  for (const std::string& held : Hints.held) {
    if (held == text) return;
  }
  Hints.held.push_back(text);
}

void WriteHeldHintLines() {
  // The swap empties the shared list before writing, so a second call writes nothing twice.
  std::vector<std::string> held;
  held.swap(Hints.held);
  for (const std::string& text : held) WriteHintLine(text);
}

namespace {

// The vector an IRQ line reaches on a PC: 08h-0Fh for IRQ 0-7, 70h-77h for
// IRQ 8-15.
int VectorOfIrq(int irq) { return irq < 8 ? 0x08 + irq : 0x70 + irq - 8; }

std::string DecimalAndHex(int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d (%02Xh)", value, static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string MissingInterruptsHint(int com_port, int uart_irq, int config_irq, int config_vector) {
  std::string port = "COM" + std::to_string(com_port);
  std::string said = port + "'s interrupts never reached the door, so output to the caller stalled and a " +
                     "hang-up could not be seen: ";
  // The IRQ is compared first because the vector check below starts from config_irq and means
  // little while that is wrong.
  if (uart_irq != config_irq) {
    return said + "its UART raises IRQ " + std::to_string(uart_irq) + ", but the node's ComIrq is " +
           std::to_string(config_irq) + "; set ComIrq to " + std::to_string(uart_irq);
  }
  // IRQ 4 gives 08h + 4 = 12 (0Ch); IRQ 10 gives 70h + 10 - 8 = 114 (72h).
  if (config_vector != VectorOfIrq(config_irq)) {
    return said + "IRQ " + std::to_string(config_irq) + " raises vector " + DecimalAndHex(VectorOfIrq(config_irq)) +
           ", but the node's ComVector is " + DecimalAndHex(config_vector) + "; set ComVector to " +
           std::to_string(VectorOfIrq(config_irq)) + " or leave it empty";
  }
  // Both settings agree with the UART, so the hint only states them and proposes no change.
  return said + "IRQ " + std::to_string(config_irq) + ", vector " + DecimalAndHex(config_vector);
}

void SetNodeArgumentForHints(const std::string& typed, const std::string& decimal) {
  Hints.typed_node = typed;
  Hints.decimal_node = decimal;
}

// Lines still held are dropped unwritten.
void ResetHints() { Hints = HintsState{}; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "hints", ResetHints);
}  // namespace

}  // namespace upleech
