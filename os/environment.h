#pragma once
// The environment as DOS programs see it: names are case-blind.
#include <string>

namespace upleech {

// The value of the variable whose name matches name without regard to case
// (a variable of exactly that name wins over others that differ only in
// case); empty when there is none.
std::string GetEnvironment(const std::string& name);

}  // namespace upleech
