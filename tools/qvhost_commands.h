#pragma once
// The commands of qvhost, each given its parsed command line.
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace upleech {

struct ToolArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--node" -> "1"; a flag -> ""

  bool Has(const std::string& option) const { return options.count(option) != 0; }
  std::string Get(const std::string& option) const {
    auto it = options.find(option);
    return it == options.end() ? "" : it->second;
  }
};

struct ToolIo {
  std::ostream& out;
  std::ostream& err;
};

// Each returns the exit code: 0 done, 1 failed, 2 usage error.
int MakeBbsCommand(const ToolArgs& args, ToolIo& io);
int ShowCommand(const ToolArgs& args, ToolIo& io);
int SetCommand(const ToolArgs& args, ToolIo& io);
int AddUserCommand(const ToolArgs& args, ToolIo& io);
int FillUsersCommand(const ToolArgs& args, ToolIo& io);
int FieldsCommand(const ToolArgs& args, ToolIo& io);

// A whole number option within [low, high]; false (with a message on err)
// when it is not.
bool NumberOption(const ToolArgs& args, const std::string& option, int64_t low, int64_t high,
                  int64_t* value, ToolIo& io);

}  // namespace upleech
