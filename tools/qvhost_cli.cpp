// qvhost's command line: the command table, option parsing and help.
#include <cerrno>
#include <cstdlib>
#include <ostream>

#include "tools/qvhost.h"
#include "tools/qvhost_commands.h"

namespace upleech {

namespace {

// The name includes its dashes. takes_value decides who owns the next word: after "--users" a 5 is
// the option's value, after "--remote" it is a positional argument.
struct OptionSpec {
  const char* name;
  bool takes_value;
};

// One row drives lookup, both help texts, option parsing and the call, so a new command needs only
// a new row. An option described in help but absent from options is refused as unknown.
struct ToolCommand {
  const char* name;
  // Printed after "usage: qvhost ", so it starts with the command's own name.
  const char* usage;
  const char* summary;
  // Printed as it stands with nothing after it, so it must end with its own newline.
  const char* help;
  std::vector<OptionSpec> options;
  // The returned number becomes the tool's exit code unchanged.
  int (*run)(const ToolArgs&, ToolIo&);
};

// Built on the first call and kept until the program ends, which is why the pointers FindCommand
// and FindOption return into it stay valid.
const std::vector<ToolCommand>& Commands() {
  static const std::vector<ToolCommand> table = {
      {"make-bbs", "make-bbs DIR --node N [--users K] [--seed S] [--remote] [--posix]",
       "write a complete sample BBS for one node",
       "Writes CONFIG.N, NODEN/QVDOOR.N, NODEN/confcfg.N (four conferences), a users.cnf\n"
       "in each conference directory (the sysop's record and K users, default 60),\n"
       "and the DISPLAY, DOORS and CAPTURE directories into DIR.\n"
       "\n"
       "The records name DOS paths on drive C:, mapped to DIR, because the\n"
       "conference list holds at most 38 characters of directory. The environment\n"
       "the door needs is printed on standard output as shell lines, so that\n"
       "  eval \"$(qvhost make-bbs DIR --node 1)\"\n"
       "sets it (QV_DRIVE_C and SYSTEM).\n"
       "\n"
       "  --node N    the node number, 1 to 255\n"
       "  --users K   users in each conference (default 60)\n"
       "  --seed S    seed of the user generator (default 1)\n"
       "  --remote    a caller on COM1 instead of local mode\n"
       "  --posix     POSIX paths in the records instead of drive C:\n",
       {{"--node", true}, {"--users", true}, {"--seed", true}, {"--remote", false},
        {"--posix", false}},
       MakeBbsCommand},
      {"show", "show FILE [--record N] [--kind KIND] [--offsets]",
       "print a host record's named fields",
       "Prints every named field of the record in FILE, one per line as NAME = VALUE;\n"
       "texts in double quotes, shown in UTF-8 (code page 437 glyphs). The record kind\n"
       "comes from the file name (CONFIG.*, QVDOOR.*, users.cnf) or from --kind\n"
       "(config, door or user).\n"
       "\n"
       "For users.cnf without --record, one line per user: the number, the name and\n"
       "the week's counters.\n"
       "\n"
       "  --record N  the user record N (counted from 1)\n"
       "  --kind KIND config, door or user\n"
       "  --offsets   also print each field's offset and type\n",
       {{"--record", true}, {"--kind", true}, {"--offsets", false}},
       ShowCommand},
      {"set", "set FILE FIELD=VALUE... [--record N] [--kind KIND]",
       "set named fields of a host record",
       "Sets each FIELD to VALUE in the record in FILE and writes the file back in\n"
       "one step. Every other byte of the file stays as it was. Field names are\n"
       "matched without regard to case (see `qvhost fields`); texts are UTF-8,\n"
       "numbers decimal or $hex, Booleans true/false (also 1/0, yes/no, on/off).\n"
       "A value that does not fit its field is refused and nothing is written.\n"
       "\n"
       "  --record N  the user record N of a users.cnf (counted from 1), required there\n"
       "  --kind KIND config, door or user, when the file name does not tell\n",
       {{"--record", true}, {"--kind", true}},
       SetCommand},
      {"add-user", "add-user USERS.CNF --name NAME [--up-bytes B] [--up-files F] [--down-bytes B] [--down-files F]",
       "append a user to a users.cnf",
       "Appends one 500-byte user record (created with the file when it is missing).\n"
       "The week's counters default to 0; the record's other bytes are 0.\n",
       {{"--name", true}, {"--up-bytes", true}, {"--up-files", true}, {"--down-bytes", true},
        {"--down-files", true}},
       AddUserCommand},
      {"fill-users", "fill-users USERS.CNF --count N [--seed S] [--sysop NAME]",
       "write a users.cnf of N generated users",
       "Writes (replacing the file) N plausible users with week counters from a seeded\n"
       "generator; with --sysop, a record of that name comes first. It writes in\n"
       "pieces, so millions of users take no more memory than a few.\n",
       {{"--count", true}, {"--seed", true}, {"--sysop", true}},
       FillUsersCommand},
      {"fields", "fields KIND", "list the named fields of a record kind",
       "Lists the fields of KIND (config, door or user): name, offset, type, size in\n"
       "bytes, and whether the door writes it back.\n",
       {},
       FieldsCommand},
  };
  return table;
}

// The match is exact and minds case; an unknown name gives nullptr, which the caller must check
// before use.
const ToolCommand* FindCommand(const std::string& name) {
  for (const ToolCommand& command : Commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

void PrintOverview(std::ostream& out) {
  out << "usage: qvhost COMMAND [ARGUMENTS]\n"
         "       qvhost --help | --version | help COMMAND\n"
         "\n"
         "The host-file tool: plays the host BBS for the door.\n"
         "\n"
         "commands:\n";
  for (const ToolCommand& command : Commands()) {
    std::string name = command.name;
    // Pads the name to 12 columns so that the summaries line up: "show" gets 8 blanks. resize
    // would also cut a longer name; the longest one now, "fill-users", has 10 characters.
    name.resize(12, ' ');
    out << "  " << name << command.summary << "\n";
  }
  out << "\n`qvhost COMMAND --help` tells more about a command.\n";
}

void PrintCommandHelp(const ToolCommand& command, std::ostream& out) {
  out << "usage: qvhost " << command.usage << "\n\n" << command.help;
}

// Searches this command's options only, so "--seed" is known to make-bbs and fill-users but
// unknown to set.
const OptionSpec* FindOption(const ToolCommand& command, const std::string& name) {
  for (const OptionSpec& option : command.options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// "--opt VALUE", "--opt=VALUE", "--flag", and positional arguments; a lone
// "--" ends the options.
bool ParseArguments(const ToolCommand& command, const std::vector<std::string>& words,
                    ToolArgs* args, std::string* error) {
  bool options_done = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only two dashes make an option. A word like "-x" is passed on as positional, and so is
    // FIELD=VALUE, whose equals sign is left for the command to split.
    if (options_done || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      args->positional.push_back(word);
      continue;
    }
    // The marker itself is dropped; a second "--" after it counts as positional.
    if (word == "--") {
      options_done = true;
      continue;
    }
    // The first equals sign splits the word, so "--name=A=B" has the value "A=B". Without one,
    // find returns npos and substr takes the whole word as the name.
    std::size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    const OptionSpec* spec = FindOption(command, name);
    if (spec == nullptr) {
      *error = "unknown option " + name;
      return false;
    }
    if (!spec->takes_value) {
      if (equals != std::string::npos) {
        *error = name + " takes no value";
        return false;
      }
      // A flag is stored with an empty text: that the entry exists is what marks it as given.
      args->options[name] = "";
    } else if (equals != std::string::npos) {
      // "--name=" therefore gives an empty value and does not reach for the next word.
      args->options[name] = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      // Takes the next word whatever it looks like, even with leading dashes, and moves i past it
      // so that it is not parsed again. When an option is repeated, the last value stays.
      args->options[name] = words[++i];
    } else {
      *error = name + " needs a value";
      return false;
    }
  }
  return true;
}

bool WantsHelp(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    // Words after a lone "--" are plain arguments, so a "--help" there does not ask for help.
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

}  // namespace

// Both bounds are allowed values. On failure the message is already written and *value is
// untouched, so the caller need only stop.
bool NumberOption(const ToolArgs& args, const std::string& option, int64_t low, int64_t high,
                  int64_t* value, ToolIo& io) {
  std::string text = args.Get(option);
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an ERANGE left from an earlier call
  // would make a good number fail.
  errno = 0;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  // Each test catches something the others miss. Empty text parses as 0 with end at the
  // terminator; "12x" parses as 12 but stops at the x; a number too big for the type is clamped to
  // its limit, which could still lie within the range, and shows only in errno.
  if (text.empty() || *end != '\0' || errno == ERANGE || parsed < low || parsed > high) {
    io.err << "qvhost: " << option << " must be a whole number from " << low << " to " << high
           << ", not \"" << text << "\"\n";
    return false;
  }
  *value = parsed;
  return true;
}

// Help that was asked for goes to out with code 0, usage errors go to err with code 2. The streams
// must stay apart because the output of make-bbs is meant to be run by a shell through eval.
int RunQvhost(const std::vector<std::string>& args, const std::string& version, std::ostream& out,
              std::ostream& err) {
  // Also covers an empty list, so args[1] exists from here on.
  if (args.size() < 2) {
    PrintOverview(err);
    return 2;
  }
  const std::string& first = args[1];
  if (first == "--help" || first == "-h") {
    PrintOverview(out);
    return 0;
  }
  if (first == "--version") {
    out << "qvhost " << version << "\n";
    return 0;
  }
  if (first == "help") {
    const ToolCommand* command = args.size() > 2 ? FindCommand(args[2]) : nullptr;
    // A null command is an error only if a name was given; plain "help" falls through to the
    // overview.
    if (args.size() > 2 && command == nullptr) {
      err << "qvhost: no command " << args[2] << "\n";
      return 2;
    }
    if (command) PrintCommandHelp(*command, out);
    else PrintOverview(out);
    return 0;
  }
  const ToolCommand* command = FindCommand(first);
  if (command == nullptr) {
    err << "qvhost: no command " << first << " (qvhost --help lists them)\n";
    return 2;
  }
  std::vector<std::string> words(args.begin() + 2, args.end());
  // Asked before parsing, so that help also appears when other options on the line are wrong or
  // incomplete.
  if (WantsHelp(words)) {
    PrintCommandHelp(*command, out);
    return 0;
  }
  ToolArgs parsed;
  std::string error;
  if (!ParseArguments(*command, words, &parsed, &error)) {
    err << "qvhost " << command->name << ": " << error << "\nusage: qvhost " << command->usage
        << "\n";
    return 2;
  }
  ToolIo io{out, err};
  return command->run(parsed, io);
}

}  // namespace upleech
