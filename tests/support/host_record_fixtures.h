#pragma once
// Host record bytes built by hand at the documented offsets, so that the
// tests do not lean on the encoder they check.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A length byte and the characters, as the host lays out a string field.
inline void PutText(std::vector<uint8_t>& bytes, int offset, const std::string& text) {
  bytes[offset] = static_cast<uint8_t>(text.size());
  std::memcpy(&bytes[offset + 1], text.data(), text.size());
}

inline void PutBytes(std::vector<uint8_t>& bytes, int offset, std::initializer_list<uint8_t> values) {
  for (uint8_t value : values) bytes[offset++] = value;
}

// Reserved bytes hold 0xEE, so a reader or writer that touches them shows.
inline std::vector<uint8_t> HandMadeNodeConfig() {
  std::vector<uint8_t> b(10000, 0xEE);
  PutText(b, 0, "Harbour Lights");
  PutText(b, 31, "Dana Ridley");
  PutText(b, 62, "Port Elspeth");
  PutText(b, 113, "C:\\NODE1");
  PutText(b, 174, "C:\\DOORS1");
  PutText(b, 723, "C:\\CAPTURE");
  b[845] = 4;
  PutText(b, 846, "12");
  PutText(b, 850, "$3F8");
  b[857] = 2;
  b[1546] = 15;
  b[1547] = 1;
  b[1548] = 12;
  b[1553] = 7;  // any nonzero byte is true
  PutText(b, 2313, "@X0EHello");                 // Shift-F1
  PutText(b, 2313 + 66 * 19, "@X0CGood bye");   // Ctrl-F10
  PutText(b, 4643, "C:\\TEXT0");
  PutText(b, 4643 + 61 * 4, "C:\\TEXT4");
  PutText(b, 4948, "C:\\DOOR0");
  PutText(b, 4948 + 61 * 2, "C:\\DOOR2");
  return b;
}

inline std::vector<uint8_t> HandMadeDoorRecord() {
  std::vector<uint8_t> b(1453, 0xEE);
  PutText(b, 0, "Theo Marsh");
  PutText(b, 31, "Lowtown");
  PutText(b, 62, "Theodore Marsh");
  PutText(b, 93, "tmarsh@harbour");
  PutText(b, 140, "555-0142");
  PutText(b, 171, "PC AT");
  PutText(b, 202, "abc");
  PutBytes(b, 206, {0x01, 0x01, 0x00, 0x00});  // ConfNumber 257
  b[210] = 24;
  b[212] = 3;
  b[214] = 110;
  PutBytes(b, 215, {0x39, 0x30, 0x00, 0x00});  // TotalCalls 12345
  PutBytes(b, 227, {0x07, 0x00, 0x00, 0x00});  // UploadFiles 7
  PutBytes(b, 231, {0xFF, 0xFF, 0xFF, 0xFF});  // DownloadFiles -1
  PutBytes(b, 235, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F});  // UploadBytes 1.5
  PutBytes(b, 243, {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x8F, 0x40});  // DownloadBytes 1000
  PutBytes(b, 255, {0x00, 0x00, 0x10, 0x00});  // BytesAvailable 1048576
  PutBytes(b, 259, {0x02, 0x00, 0x00, 0x00});
  PutBytes(b, 263, {0x03, 0x00, 0x00, 0x00});
  PutBytes(b, 267, {0xE8, 0x03, 0x00, 0x00});  // CpsUp 1000
  PutBytes(b, 271, {0xD0, 0x07, 0x00, 0x00});  // CpsDown 2000
  PutText(b, 323, "Mon 07-03-05 21:14");
  PutBytes(b, 368, {0x10, 0x0E, 0x00, 0x00});  // TimeLeft 3600
  b[400] = 1;
  PutText(b, 405, "the sysop");
  b[737] = 0;   // ChatHeld
  b[740] = 0;   // CarrierLost
  b[754] = 2;   // FlagS true, stored as 2
  b[755] = 0;   // FlagC
  b[756] = 1;   // StatusBarOn
  b[757] = 0;   // CaptureOn
  b[758] = 1;   // FlagF
  b[760] = 0;   // ChatRequested
  PutText(b, 761, "ANS");
  b[765] = 1;   // LocalMode
  PutText(b, 827, "Main Board");
  PutBytes(b, 1114, {0x00, 0x96, 0x00, 0x00});  // ConnectBaud 38400
  return b;
}

// A users.cnf record: the name and the four week counters by hand.
inline std::vector<uint8_t> HandMadeUser(const std::string& name, uint32_t up_bytes,
                                         uint32_t up_files, uint32_t down_bytes,
                                         uint32_t down_files) {
  std::vector<uint8_t> b(500, 0xEE);
  PutText(b, 0, name);
  auto put32 = [&](int offset, uint32_t value) {
    PutBytes(b, offset,
             {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
  };
  put32(107, up_bytes);
  put32(111, up_files);
  put32(115, down_bytes);
  put32(119, down_files);
  return b;
}
