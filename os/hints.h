#pragma once
// One line on standard error after a message whose cause is plain, leading
// the sysop to the fix: "hint: ..." (the message itself stays as it is).
#include <cstddef>
#include <string>

namespace upleech {

// Writes "hint: <text>" on standard error; nothing for an empty text. The
// paths in it come from the host's files: control bytes are shown as \xNN.
void WriteHintLine(const std::string& text);

// What a DOS name means on this system, for a file the door could not
// use: for an unmapped drive the variable to set; for a missing file whose
// name ends in a node argument typed otherwise than as plain digits, that
// form; otherwise the Linux path the name stands for, when it differs from
// the name; else empty.
std::string PathHint(int code, const std::string& name);

// The node argument as typed and as its decimal number, once the door has
// taken it: names built from the argument as typed (" 3", "03", "+3") find
// no file the host wrote.
void SetNodeArgumentForHints(const std::string& typed, const std::string& decimal);

// For a record file shorter than its record (read error 100): the file, its
// Linux path where that differs, and its size against the record's.
std::string ShortRecordHint(const std::string& name, std::size_t file_bytes, std::size_t record_bytes);

// A hint line kept until the program's end (while the sysop's screen is
// drawn on the terminal a line would land in it), then written by
// WriteHeldHintLines, the exit routine the door links before its screen
// starts. Each text once.
void HoldHintLine(const std::string& text);
void WriteHeldHintLines();

// For a port whose transmitter interrupts never reached the driver: what
// the node's CONFIG gives it against what its UART raises. com_port 1-8;
// uart_irq the UART's line, config_irq and config_vector the driver's.
std::string MissingInterruptsHint(int com_port, int uart_irq, int config_irq, int config_vector);

// Back to a fresh program: no node argument known, no line held.
void ResetHints();

// Why a variable the door reads by its exact name has no value: unset, or
// set only under another case; empty when it is set.
std::string UnsetVariableHint(const std::string& variable);

}  // namespace upleech
