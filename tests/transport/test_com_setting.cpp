// Taking QV_COMn values apart: kinds, addresses and the suffixes.
#include <gtest/gtest.h>

#include "transport/com_setting.h"

using namespace upleech;

namespace {

// A value and everything the parser must make of it. Where placed is false, base and irq are
// expected to stay 0.
struct SettingCase {
  std::string value;
  std::string kind;
  std::string address;
  bool has_address;
  bool utf8;
  bool placed;
  uint16_t base;
  uint8_t irq;
};

// Suffixes come off the end, and what is not one stays in the address: "3,4" keeps its comma, and
// "usb-x@y-port0" keeps its '@' even with a real placement behind it. A UART covers eight ports,
// so the low bases are the nearest allowed ones: 0x18 ends at 0x1F and 0x22 starts past 0x21, and
// likewise 0x98 and 0xA2 around 0xA0-0xA1. 0xFFF8 ends exactly at 0xFFFF.
const SettingCase kGoodCases[] = {
    {"telnet-listen:0.0.0.0:2323", "telnet-listen", "0.0.0.0:2323", true, false, false, 0, 0},
    {"telnet-listen:0.0.0.0:2323,utf8", "telnet-listen", "0.0.0.0:2323", true, true, false, 0, 0},
    {"tcp-listen:[::1]:23", "tcp-listen", "[::1]:23", true, false, false, 0, 0},
    {"fd:3", "fd", "3", true, false, false, 0, 0},
    {"fd:3,4", "fd", "3,4", true, false, false, 0, 0},
    {"fd:3,4,utf8", "fd", "3,4", true, true, false, 0, 0},
    {"fd:3,4,UTF8", "fd", "3,4", true, true, false, 0, 0},
    {"telnet-fd:5@0x2E8:5", "telnet-fd", "5", true, false, true, 0x2E8, 5},
    {"fd:5@744:5", "fd", "5", true, false, true, 0x2E8, 5},
    {"fd:5@0X2e8:15", "fd", "5", true, false, true, 0x2E8, 15},
    {"fd:5@0x2E8:0", "fd", "5", true, false, true, 0x2E8, 0},
    {"fd:5,utf8@0x2E8:5", "fd", "5", true, true, true, 0x2E8, 5},
    {"fd:5@0x2E8:5,utf8", "fd", "5", true, true, true, 0x2E8, 5},
    {"fd:5@0xFFF8:3", "fd", "5", true, false, true, 0xFFF8, 3},
    {"fd:5@0x18:3", "fd", "5", true, false, true, 0x18, 3},
    {"fd:5@0x22:3", "fd", "5", true, false, true, 0x22, 3},
    {"fd:5@0x98:3", "fd", "5", true, false, true, 0x98, 3},
    {"fd:5@0xA2:3", "fd", "5", true, false, true, 0xA2, 3},
    {"stdio", "stdio", "", false, false, false, 0, 0},
    {"stdio,utf8", "stdio", "", false, true, false, 0, 0},
    {"stdio@0x3E8:4", "stdio", "", false, false, true, 0x3E8, 4},
    {"tty:/dev/ttyS0", "tty", "/dev/ttyS0", true, false, false, 0, 0},
    {"tty:/dev/serial/by-id/usb-x@y-port0", "tty", "/dev/serial/by-id/usb-x@y-port0", true,
     false, false, 0, 0},
    {"tty:/dev/serial/by-id/usb-x@y-port0@0x2F8:3", "tty", "/dev/serial/by-id/usb-x@y-port0", true,
     false, true, 0x2F8, 3},
    {"pty:/tmp/com1", "pty", "/tmp/com1", true, false, false, 0, 0},
    {"pty:/tmp/com1,utf8@0x3F8:4", "pty", "/tmp/com1", true, true, true, 0x3F8, 4},
    {"fd:", "fd", "", true, false, false, 0, 0},
    {"pty:/tmp/modem@home", "pty", "/tmp/modem@home", true, false, false, 0, 0},
    {"fd:3@ 0x2E8:4", "fd", "3@ 0x2E8:4", true, false, false, 0, 0},  // then a bad descriptor
};

TEST(ComSetting, ReadsKindAddressAndSuffixes) {
  for (const SettingCase& c : kGoodCases) {
    // A new object for each case, so that a suffix read in one cannot pass for a result of the
    // next.
    ComSetting setting;
    std::string error;
    ASSERT_TRUE(ParseComSetting(c.value, &setting, &error)) << c.value << ": " << error;
    EXPECT_EQ(setting.kind, c.kind) << c.value;
    EXPECT_EQ(setting.address, c.address) << c.value;
    // Tells "fd:" from "stdio": both have an empty address, but only the first has the colon. An
    // empty address is thus no error at this stage.
    EXPECT_EQ(setting.has_address, c.has_address) << c.value;
    EXPECT_EQ(setting.utf8, c.utf8) << c.value;
    EXPECT_EQ(setting.placed, c.placed) << c.value;
    EXPECT_EQ(setting.base, c.base) << c.value;
    EXPECT_EQ(setting.irq, c.irq) << c.value;
  }
}

// The message is only a part of the expected text, looked for anywhere in the error, so a case can
// check as much of the wording as matters to it.
struct BadCase {
  std::string value;
  std::string message;
};

// An '@' followed by a digit, a colon or nothing is taken as a placement and must be a good one,
// unlike "@home" above. Base 0 is refused though IRQ 0 is allowed; 0xFFF9 would end at 0x10000,
// past the last port; "1e3" is hex without its 0x. The controller cases overlap by one port or
// more: 0x1A reaches 0x21, 33 is 0x21 in decimal, and 0x99 reaches 0xA0. Repeated suffixes are
// caught even with another between them.
const BadCase kBadCases[] = {
    {"", "no transport named"},
    {":3", "no transport named"},
    {",utf8", "no transport named"},
    {"fd:3@0x2E8", "bad UART placement \"@0x2E8\""},
    {"fd:3@0x2E8:", "bad UART placement"},
    {"fd:3@", "bad UART placement \"@\""},
    {"fd:3@:5", "bad UART placement"},
    {"fd:3@0x2E8:16", "bad UART placement \"@0x2E8:16\""},
    {"fd:3@0x2E8:-1", "bad UART placement"},
    {"fd:3@0:4", "bad UART placement \"@0:4\""},
    {"fd:3@0xFFF9:4", "bad UART placement"},
    {"fd:3@0x10000:4", "bad UART placement"},
    {"fd:3@0xZZ:4", "bad UART placement"},
    {"fd:3@1e3:4", "bad UART placement"},
    {"fd:3@0x20:5", "UART placement \"@0x20:5\" would cover the master interrupt controller's "
                    "ports 0x20-0x21 (system ports; place the UART elsewhere)"},
    {"fd:3@0x1A:5", "would cover the master interrupt controller's ports 0x20-0x21"},
    {"fd:3@33:5", "would cover the master interrupt controller's ports 0x20-0x21"},
    {"fd:3@0xA1:5", "would cover the secondary interrupt controller's ports 0xA0-0xA1"},
    {"fd:3@0x99:11", "would cover the secondary interrupt controller's ports 0xA0-0xA1"},
    {"fd:3,utf8,utf8", "a suffix is given twice"},
    {"fd:3@0x2E8:5@0x3F8:4", "a suffix is given twice"},
    {"fd:3@0x2E8:5,utf8@0x3F8:4", "a suffix is given twice"},
    {"fd:3,utf8@0x2E8:5,utf8", "a suffix is given twice"},
};

TEST(ComSetting, BadValuesGiveClearMessages) {
  for (const BadCase& c : kBadCases) {
    ComSetting setting;
    std::string error;
    EXPECT_FALSE(ParseComSetting(c.value, &setting, &error)) << c.value;
    // Searches for the fragment and prints the whole error on failure, since a value may be
    // refused for a reason other than the expected one.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.value << " gave: " << error;
  }
}

// The chip suffix, alone and among the others; what stays is the address.
struct ChipCase {
  // chip_given tells a chip that was asked for from the default: "fd:3" and "fd:3,16550a" both
  // give k16550A, but only the second sets it.
  std::string value;
  std::string address;
  bool chip_given;
  UartChip chip;
  bool utf8;
  bool placed;
};

// Only 8250, 16450 and 16550a, in either case, are taken as chips, and only after a comma. "16550"
// without the letter stays in the address, and the digits 8250 at the end of "38250" belong to the
// descriptor number. In "3,4,8250" the chip comes off and the pair of descriptors remains.
const ChipCase kChipCases[] = {
    {"fd:3", "3", false, UartChip::k16550A, false, false},
    {"fd:3,16550a", "3", true, UartChip::k16550A, false, false},
    {"fd:3,16550A", "3", true, UartChip::k16550A, false, false},
    {"fd:3,16450", "3", true, UartChip::k16450, false, false},
    {"fd:3,8250", "3", true, UartChip::k8250, false, false},
    {"fd:3,4,8250", "3,4", true, UartChip::k8250, false, false},
    {"fd:3,16450,utf8", "3", true, UartChip::k16450, true, false},
    {"fd:3,utf8,16450", "3", true, UartChip::k16450, true, false},
    {"fd:3,8250@0x2E8:5,utf8", "3", true, UartChip::k8250, true, true},
    {"fd:3@0x2E8:5,8250", "3", true, UartChip::k8250, false, true},
    {"fd:3,utf8@0x2E8:5,16450", "3", true, UartChip::k16450, true, true},
    {"stdio,8250", "", true, UartChip::k8250, false, false},
    {"fd:3,16550", "3,16550", false, UartChip::k16550A, false, false},  // then a bad descriptor
    {"fd:38250", "38250", false, UartChip::k16550A, false, false},
};

// utf8 and placed are checked along with the chip, so that taking one suffix off cannot lose or
// invent another.
TEST(ComSetting, ChipSuffixSelectsTheUart) {
  for (const ChipCase& c : kChipCases) {
    ComSetting setting;
    std::string error;
    ASSERT_TRUE(ParseComSetting(c.value, &setting, &error)) << c.value << ": " << error;
    EXPECT_EQ(setting.address, c.address) << c.value;
    EXPECT_EQ(setting.chip_given, c.chip_given) << c.value;
    EXPECT_EQ(setting.chip, c.chip) << c.value;
    EXPECT_EQ(setting.utf8, c.utf8) << c.value;
    EXPECT_EQ(setting.placed, c.placed) << c.value;
  }
}

TEST(ComSetting, OneChipAtMost) {
  // Naming the same chip twice is refused as well, and with this message rather than the one for a
  // repeated suffix. The last two cases put another suffix between the chips, so comparing
  // neighbours would not be enough.
  for (const char* value : {"fd:3,16450,8250", "fd:3,8250,8250", "fd:3,16450,utf8,16550a",
                            "fd:3,8250@0x2E8:5,16450"}) {
    ComSetting setting;
    std::string error;
    EXPECT_FALSE(ParseComSetting(value, &setting, &error)) << value;
    EXPECT_NE(error.find("more than one UART chip given"), std::string::npos)
        << value << " gave: " << error;
  }
}

// ",paced" among the other suffixes, in any order and case; once at most.
struct PacedCase {
  // Holds the chip and the placement too, because the suffix has to work in front of them, behind
  // them and between them.
  std::string value;
  std::string address;
  bool paced;
  bool utf8;
  UartChip chip;
  bool placed;
};

// The word counts only as a whole suffix after a comma: the path "/tmp/paced" and the text
// "3paced" keep it as part of the address, and paced stays false.
const PacedCase kPacedCases[] = {
    {"telnet-listen:0.0.0.0:2323,paced", "0.0.0.0:2323", true, false, UartChip::k16550A, false},
    {"fd:3,PACED", "3", true, false, UartChip::k16550A, false},
    {"fd:3,paced,utf8", "3", true, true, UartChip::k16550A, false},
    {"fd:3,16450,paced", "3", true, false, UartChip::k16450, false},
    {"fd:3,paced,8250@0x2E8:5,utf8", "3", true, true, UartChip::k8250, true},
    {"fd:3@0x2E8:5,paced", "3", true, false, UartChip::k16550A, true},
    {"pty:/tmp/paced", "/tmp/paced", false, false, UartChip::k16550A, false},
    {"fd:3paced", "3paced", false, false, UartChip::k16550A, false},  // then a bad descriptor
};

TEST(ComSetting, PacedSuffixAmongTheOthers) {
  for (const PacedCase& c : kPacedCases) {
    ComSetting setting;
    std::string error;
    ASSERT_TRUE(ParseComSetting(c.value, &setting, &error)) << c.value << ": " << error;
    EXPECT_EQ(setting.address, c.address) << c.value;
    EXPECT_EQ(setting.paced, c.paced) << c.value;
    EXPECT_EQ(setting.utf8, c.utf8) << c.value;
    EXPECT_EQ(setting.chip, c.chip) << c.value;
    EXPECT_EQ(setting.placed, c.placed) << c.value;
  }
  // A repeat is refused whether it follows directly or after another suffix, with the same message
  // as for a doubled utf8 or placement.
  for (const char* twice : {"fd:3,paced,paced", "fd:3,paced,utf8,paced"}) {
    ComSetting setting;
    std::string error;
    EXPECT_FALSE(ParseComSetting(twice, &setting, &error)) << twice;
    EXPECT_NE(error.find("a suffix is given twice"), std::string::npos) << twice << ": " << error;
  }
}

// The limit itself is allowed: with 65535 as the limit, "65535" passes and "65536" does not. Only
// digits count, so the sign and the leading space that strtoul would accept are refused, as is
// empty text.
TEST(ComSetting, DecimalNumbers) {
  unsigned long number = 0;
  EXPECT_TRUE(ParseDecimal("0", 10, &number));
  EXPECT_EQ(number, 0u);
  EXPECT_TRUE(ParseDecimal("65535", 65535, &number));
  EXPECT_EQ(number, 65535u);
  EXPECT_FALSE(ParseDecimal("65536", 65535, &number));
  EXPECT_FALSE(ParseDecimal("", 10, &number));
  EXPECT_FALSE(ParseDecimal("+1", 10, &number));
  EXPECT_FALSE(ParseDecimal(" 1", 10, &number));
  // Eleven digits, far above the limit of 4294967295: a value cut down to 32 bits must not slip
  // through as a smaller number.
  EXPECT_FALSE(ParseDecimal("99999999999", 0xFFFFFFFFul, &number));
}

}  // namespace
