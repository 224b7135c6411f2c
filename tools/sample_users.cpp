/*
 * Turns a seed into a repeatable run of made-up users and packs each one into a users.cnf record.
 * StartSampleUsers seeds the source and picks where the walk through the names begins;
 * NextSampleUser then advances that same source for each user, and EncodeSampleUser writes a
 * finished user without touching it. Names follow from the running index and transfers from the
 * random state, so the order and number of draws decide every later figure.
 */
#include "tools/sample_users.h"

#include <array>
#include <cstring>

#include "hostfiles/records.h"

namespace upleech {

namespace {

constexpr std::array<const char*, 40> kFirstNames = {
    "Ada",   "Boris", "Carla", "Dmitri", "Edith", "Felix", "Greta", "Hugo",  "Ines",  "Jonas",
    "Kira",  "Lars",  "Mira",  "Nils",   "Olga",  "Pavel", "Quinn", "Rosa",  "Sven",  "Tilda",
    "Umar",  "Vera",  "Wim",   "Xenia",  "Yusuf", "Zora",  "Arno",  "Bea",   "Cyril", "Dora",
    "Emil",  "Frida", "Gus",   "Hanna",  "Ivo",   "Jana",  "Kurt",  "Lena",  "Milo",  "Nora"};
constexpr std::array<const char*, 41> kLastNames = {
    "Abbott", "Brandt", "Castell", "Drummond", "Ekberg",  "Falk",    "Garrow",  "Holm",
    "Ivers",  "Jansen", "Keller",  "Lund",     "Marsh",   "Nolan",   "Orwin",   "Pike",
    "Quist",  "Rask",   "Stroud",  "Thorne",   "Ulvaeus", "Vance",   "Wendt",   "Yates",
    "Zeller", "Achterberg", "Bell", "Crane",   "Dahl",    "Engel",   "Frost",   "Gale",
    "Hart",   "Irving", "Jarvis",  "Kemp",     "Lorne",   "Moss",    "Nash",    "Oakes",
    "Price"};
constexpr uint32_t kNameCombinations = kFirstNames.size() * kLastNames.size();  // 1640
constexpr uint32_t kNameStep = 617;  // coprime to 1640: walks every combination once

uint64_t NextRandom(SampleUserSource& source) {
  // splitmix64: small, fast, and the same on every platform.
  uint64_t z = (source.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A fraction in [0, 1).
double NextFraction(SampleUserSource& source) {
  // The shift keeps the top 53 bits, which a double holds exactly, so the quotient cannot round up
  // to 1.
  return static_cast<double>(NextRandom(source) >> 11) / 9007199254740992.0;
}

std::string NameOf(uint32_t index, uint32_t offset) {
  // The 64-bit product keeps a large index from wrapping before the remainder is taken, which
  // would break the walk. With offset 0, index 1 gives 617: 617 % 40 = 17 and 617 / 40 = 15, so
  // Rosa Pike.
  uint32_t combination = static_cast<uint32_t>((uint64_t{index} * kNameStep + offset) % kNameCombinations);
  std::string name = std::string(kFirstNames[combination % kFirstNames.size()]) + " " +
                     kLastNames[combination / kFirstNames.size()];
  // Index 1640 starts round 1 and gets the name of index 0 again, followed by 2.
  uint32_t round = index / kNameCombinations;
  // Appended in two steps: " " + std::string trips GCC 12's -Wrestrict
  // false positive (GCC bug 105329) at -O2.
  if (round > 0) {
    name += ' ';
    name += std::to_string(round + 1);
  }
  return name;
}

// A week's transfer: none with the given chance, else bytes spread widely
// toward the small end (a cube of a fraction) and files of 100 KB to 2 MB.
void DrawTransfer(SampleUserSource& source, double none_chance, int32_t* bytes, int32_t* files) {
  // A week without transfers uses one draw and any other week three, so a changed chance also
  // shifts the users that follow.
  if (NextFraction(source) < none_chance) {
    *bytes = 0;
    *files = 0;
    return;
  }
  // With both fractions at 0.5, bytes is 10,000,001 and file_size 1,050,000, which makes 1 + 9 =
  // 10 files. The added 1 keeps both counts above zero.
  double f = NextFraction(source);
  *bytes = 1 + static_cast<int32_t>(f * f * f * 80e6);
  int32_t file_size = 100000 + static_cast<int32_t>(NextFraction(source) * 1900000);
  *files = 1 + *bytes / file_size;
}

}  // namespace

SampleUserSource StartSampleUsers(uint64_t seed) {
  SampleUserSource source;
  source.state = seed * 0x2545F4914F6CDD1Dull + 1;
  source.name_offset = static_cast<uint32_t>(NextRandom(source) % kNameCombinations);
  return source;
}

SampleUser NextSampleUser(SampleUserSource& source) {
  SampleUser user;
  user.name = NameOf(source.index++, source.name_offset);
  DrawTransfer(source, 0.25, &user.up_bytes, &user.up_files);
  DrawTransfer(source, 0.08, &user.down_bytes, &user.down_files);
  return user;
}

void EncodeSampleUser(const SampleUser& user, uint8_t* record) {
  UserRecord fields;
  fields.UserName = user.name;
  fields.WeekUploadBytes = user.up_bytes;
  fields.WeekUploadFiles = user.up_files;
  fields.WeekDownloadBytes = user.down_bytes;
  fields.WeekDownloadFiles = user.down_files;
  EncodeUserRecord(fields, record);
}

}  // namespace upleech
