#pragma once
// qvhost: the host-file tool. It plays the host BBS for the door: makes a
// sample BBS, shows and sets any named field of the host's records, and
// adds users to a users.cnf.
#include <iosfwd>
#include <string>
#include <vector>

namespace upleech {

// Runs one command line (args[0] is the program name); returns the exit
// code: 0 done, 1 the command failed, 2 a usage error. version is what
// --version prints.
int RunQvhost(const std::vector<std::string>& args, const std::string& version, std::ostream& out,
              std::ostream& err);

}  // namespace upleech
