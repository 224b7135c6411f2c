#pragma once
// The video BIOS's adapter queries (INT 10h) and the display status
// register at port 3DAh.
//
// The emulated PC has a VGA. The adapter answers the identification calls
// as that adapter does in the current video mode (pc/video_memory.h): in
// mode 3 as a colour VGA, in mode 7 as a VGA driving a monochrome display.
// Tests may fit an older adapter instead; each then answers only the calls
// its BIOS knows, leaving the registers of the others as they were.
//
// The status register has no display behind it, so it runs through a fixed
// cycle, one step a read: active, horizontal retrace, active, vertical
// retrace. A wait for a retrace therefore ends after at most three reads.
#include <cstdint>

namespace upleech {

// The zeroed state is a VGA, so a program that never resets the module has one.
enum class EmulatedAdapter : uint8_t { kVga = 0, kMcga, kEga, kCga, kMda };

struct VideoBiosState {
  EmulatedAdapter adapter;  // the adapter fitted
  uint8_t status_step;      // position in the status register's cycle
  uint32_t status_reads;    // reads of port 3DAh since reset
};

extern VideoBiosState VideoBios;

// A VGA, the status cycle at its start.
void ResetVideoBios();

// Test setting: the adapter the emulated PC has.
void FitVideoAdapter(EmulatedAdapter adapter);

// The registers an INT 10h call takes and gives back.
struct VideoRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
};

// INT 10h. Functions served: 01h set cursor shape (CH, CL), 02h set cursor
// position (DH row, DL column), 03h read cursor position and shape, 0Fh
// current video mode (AL mode, AH columns, BH page), 12h with BL = 10h (EGA
// information: BH 0 colour / 1 monochrome, BL memory, CX switches and
// features) and BL = 32h (video addressing: AL = 12h when supported), 1Ch
// (video state buffer size: AL = 1Ch when supported, BX blocks). Anything
// else leaves the registers unchanged.
void VideoBiosInterrupt(VideoRegisters& regs);

// The display status register (IN AL, 3DAh).
inline constexpr uint16_t kDisplayStatusPort = 0x3DA;
inline constexpr uint8_t kStatusDisplayDisabled = 0x01;  // horizontal or vertical retrace
inline constexpr uint8_t kStatusVerticalRetrace = 0x08;
uint8_t ReadDisplayStatus();

}  // namespace upleech
