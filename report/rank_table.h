#pragma once
// A ranking's ten slots: a user's name, counts and their display texts.
#include <array>
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

inline constexpr int kRankSlots = 10;

struct RankSlot {
  ShortString Name;       // at most 30 characters
  int32_t Bytes = 0;
  int32_t Files = 0;
  ShortString NameText;   // at most 18 characters
  ShortString BytesText;  // at most 11 characters; " " for 0
  ShortString FilesText;  // at most 4 characters; " " for 0
};

struct RankTable {
  std::array<RankSlot, kRankSlots> Slots;  // Slots[0] is the top slot
};

}  // namespace upleech
