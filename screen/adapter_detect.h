#pragma once
// Which video adapter the PC has, found through the video BIOS's
// identification calls, newest adapter first.
#include <cstdint>

namespace upleech {

enum class AdapterType : uint8_t { kMda = 0, kCga = 1, kEga = 2, kMcga = 3, kVga = 4 };

// VGA when the video state call answers, MCGA when the addressing call
// answers, EGA when the EGA information call answers and agrees with the
// video mode (monochrome display in mode 7, colour otherwise); else MDA in
// mode 7 and CGA in any other mode.
AdapterType DetectAdapter();

}  // namespace upleech
