// Case-blind environment lookup.
#include <gtest/gtest.h>

#include "os/environment.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

// Sets variables in several spellings and looks them up in others: a match gives the value, no
// match gives empty text. Where two names differ only in case, the exact spelling decides.
TEST(EnvironmentTest, NamesMatchWithoutRegardToCaseAndAnExactNameWins) {
  EnvironmentSetting lower("qvtest_comspec", "/bin/lower");
  EnvironmentSetting other("QVTEST_SYSTEM", "C:\\BBS");
  EnvironmentSetting mixed("QvTest_Both", "mixed");
  EnvironmentSetting exact("QVTEST_BOTH", "exact");
  // The name with "=C" in it would fit the start of the whole "NAME=value" entry, so it shows that
  // only the name part is compared.
  struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"QVTEST_COMSPEC", "/bin/lower"},
      {"qvtest_comspec", "/bin/lower"},
      {"QvTest_System", "C:\\BBS"},
      {"QVTEST_BOTH", "exact"},
      {"QvTest_Both", "mixed"},
      {"QVTEST_NONE", ""},
      {"QVTEST_SYS", ""},          // a prefix of a name is not the name
      {"QVTEST_SYSTEMX", ""},
      {"", ""},
      {"QVTEST_SYSTEM=C", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetEnvironment(c.name), c.value) << c.name;
}

}  // namespace
