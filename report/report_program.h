#pragma once
// The report door as a whole program: module start-up, the main sequence,
// the report screen and the end.
#include <string>
#include <vector>

namespace upleech {

// DrawReport: the report screen from the main sequence's state.
void DrawReport();

// The whole program (RunDoorProgram over the report); returns the exit code.
int RunReportDoor(const std::vector<std::string>& args);

}  // namespace upleech
