#pragma once
// The data of a caller's telnet stream read by the protocol's rules, as the
// fuzz targets over the telnet layer expect it: IAC IAC is a data 0xFF;
// IAC and a command byte, IAC WILL/WONT/DO/DONT and an option, and IAC SB
// ... IAC SE (IAC IAC inside it) carry nothing; an IAC and a byte other
// than SE or IAC inside a subnegotiation end it, and the pair is read as a
// command outside it; the NUL or LF after a CR is dropped. No option's
// subnegotiation is special: the door agrees to none that has one.
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> TelnetReferenceData(const std::vector<uint8_t>& wire) {
  constexpr uint8_t kIac = 255, kDont = 254, kWill = 251, kSb = 250, kSe = 240;
  enum State { kData, kAfterIac, kOption, kSbOption, kSbData, kSbIac };
  State state = kData;
  std::vector<uint8_t> data;
  bool after_cr = false;
  auto put = [&](uint8_t byte) {
    bool tail = after_cr && (byte == 0 || byte == '\n');
    after_cr = byte == '\r';
    if (!tail) data.push_back(byte);
  };
  auto after_iac = [&](uint8_t byte) {
    if (byte == kIac) {
      put(byte);
      state = kData;
    } else if (byte >= kWill && byte <= kDont) {
      state = kOption;
    } else if (byte == kSb) {
      state = kSbOption;
    } else {
      state = kData;  // a command of its own
    }
  };
  for (uint8_t byte : wire) {
    switch (state) {
      case kData:
        if (byte == kIac) state = kAfterIac;
        else put(byte);
        break;
      case kAfterIac: after_iac(byte); break;
      case kOption: state = kData; break;
      case kSbOption: state = kSbData; break;
      case kSbData:
        if (byte == kIac) state = kSbIac;
        break;
      case kSbIac:
        if (byte == kSe) state = kData;
        else if (byte == kIac) state = kSbData;
        else after_iac(byte);
        break;
    }
  }
  return data;
}
