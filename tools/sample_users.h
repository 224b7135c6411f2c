#pragma once
// Plausible users for a sample users.cnf: names and week counters drawn
// from a seeded generator, the same for the same seed on every machine.
#include <cstdint>
#include <string>

namespace upleech {

struct SampleUser {
  std::string name;
  int32_t up_bytes = 0;
  int32_t up_files = 0;
  int32_t down_bytes = 0;
  int32_t down_files = 0;
};

struct SampleUserSource {
  uint64_t state = 0;
  uint32_t index = 0;        // users drawn so far
  uint32_t name_offset = 0;  // where the walk through the names starts
};

SampleUserSource StartSampleUsers(uint64_t seed);

// The next user. Names do not repeat among the first 1640 users; after that
// a number follows the name. About a quarter of the users uploaded nothing
// this week and a few downloaded nothing; the counts spread over a wide range
// (a few bytes to about 80 MB), with files to match.
SampleUser NextSampleUser(SampleUserSource& source);

// A 500-byte users.cnf record for the user; the bytes the door does not
// read are left 0.
void EncodeSampleUser(const SampleUser& user, uint8_t* record);

}  // namespace upleech
