// qvtype's command line: without a display name only the usage line, before
// any module starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/kit_state.h"
#include "macro/display_door.h"
#include "macro/macro_state.h"
#include "os/program_end.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

TEST(DisplayDoor, MissingDisplayNameShowsTheUsageOnly) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"qvtype"}, {"qvtype", "3"}, {"qvtype", "3", ""}};
  for (const auto& args : command_lines) {
    FreshProgram();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunDisplayDoor(args), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kDisplayDoorUsage) + "\n");
    EXPECT_FALSE(Kit.RecordsLoaded);
    EXPECT_FALSE(Macro.MacrosEnabled);
  }
}

}  // namespace
