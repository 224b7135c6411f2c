/*
 * Builds a sample BBS on disk and returns the shell lines that point programs at it. MakeSampleBbs
 * makes the root absolute, derives a layout from it and checks the path lengths before it creates
 * anything. Paths come in two forms: the one stored in the records, which is either a C: path or a
 * Linux path, and the Linux path used for writing. The conferences are written before the node's
 * records, because the first generated user becomes the caller in the door record. The first
 * failure ends the run, and files written up to then stay.
 */
#include "tools/sample_bbs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "hostfiles/records.h"
#include "os/dos_error.h"
#include "os/files.h"
#include "tools/sample_users.h"

namespace upleech {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDirFieldMax = 60;        // Str[60] directory fields
// Both ends count, so 80 - 43 + 1 = 38.
constexpr std::size_t kConferenceDirMax = 38;   // columns 43 to 80 of the list
// With kNameColumns this fixes where the directory starts: 19 + 23 = 42 columns come before it, so
// it begins in column 43.
constexpr std::size_t kHostColumns = 19;
constexpr std::size_t kNameColumns = 23;

struct SampleConference {
  const char* name;     // as shown, spaces included
  const char* folder;   // below the BBS directory
};

// The order matters: the position gives the conference number, counted from 1, and the offset
// added to the seed. The first entry is also the one the sample caller is in.
constexpr SampleConference kConferences[] = {
    {"Main Board", "CONF1"},
    {"Uploads & Files", "CONF2"},
    {"Retro Computing", "CONF3"},
    {"Sysop Lounge", "CONF4"},
};

// Unused macros are written out as empty strings. Entries left off the end would be null pointers,
// which SampleConfig must not assign as text.
const char* const kSysopMacros[kSysopMacroCount] = {
    "@X0EHello @X0Fthere@X0E, this is the sysop speaking.@X07",
    "@X0AOne moment please, I will be right with you.@X07",
    "@X0BThanks for calling Harbour Lights!@X07",
    "@X0CPlease keep your ratio up: upload something nice.@X07",
    "@X0DThe file areas were refreshed this morning.@X07",
    "@X09New doors are in the door menu (D).@X07",
    "@X0EYou have @X0Ffive@X0E more minutes today.@X07",
    "@X02Chat is open: page me any time.@X07",
    "@X03The weekly ranking starts afresh on Monday.@X07",
    "@X0FGood night, and see you soon!@X07",
    "@X1FSYSTEM NOTICE:@X07 maintenance at midnight.",
    "@X0ABack in a minute.@X07",
    "@X0CNo uploads of commercial software, please.@X07",
    "@X06The message bases were packed today.@X07",
    "@X0BTry the new conference: Retro Computing.@X07",
    "",
    "",
    "",
    "@X0DHappy birthday from all of us!@X07",
    "@X4FAuto logoff in one minute.@X07",
};

// Where each part of the BBS lies, as the records name it and on disk.
struct SampleLayout {
  std::string root;         // absolute Linux path of the BBS directory
  std::string system_dir;   // the SYSTEM value
  std::string node_dir;     // record form of the node directory
  std::string capture_dir;
  std::string display_dir;
  std::string doors_dir;
  std::string node_folder;  // "NODE1"
};

// Gives the form stored in the records, without a separator at the end. Folder NODE1 under
// /srv/bbs becomes /srv/bbs/NODE1 with posix set and C:\NODE1 without; the second leaves out the
// root, because QV_DRIVE_C maps drive C: to it.
std::string RecordPath(const SampleBbsOptions& options, const std::string& root,
                       const std::string& folder) {
  return options.posix ? root + "/" + folder : "C:\\" + folder;
}

SampleLayout LayoutFor(const SampleBbsOptions& options, const std::string& root) {
  SampleLayout layout;
  layout.root = root;
  layout.node_folder = "NODE" + std::to_string(options.node);
  layout.system_dir = options.posix ? root : "C:\\";
  layout.node_dir = RecordPath(options, root, layout.node_folder);
  layout.capture_dir = RecordPath(options, root, "CAPTURE");
  layout.display_dir = RecordPath(options, root, "DISPLAY");
  layout.doors_dir = RecordPath(options, root, "DOORS");
  return layout;
}

// Unlike RecordPath this ends in a separator, as in C:\CONF1\, and that character counts towards
// the 38 columns.
std::string ConferenceDir(const SampleBbsOptions& options, const SampleLayout& layout,
                          const SampleConference& conference) {
  return options.posix ? layout.root + "/" + conference.folder + "/"
                       : std::string("C:\\") + conference.folder + "\\";
}

// Runs before anything is created, so a root that is too long leaves no half-made tree. It
// measures the stored form, so without posix the length of the root plays no part.
bool CheckLengths(const SampleBbsOptions& options, const SampleLayout& layout, std::string* error) {
  for (const std::string* dir : {&layout.node_dir, &layout.capture_dir, &layout.display_dir,
                                 &layout.doors_dir}) {
    if (dir->size() > kDirFieldMax) {
      *error = "the directory " + *dir + " is longer than the 60 characters a host record holds";
      return false;
    }
  }
  for (const SampleConference& conference : kConferences) {
    std::string dir = ConferenceDir(options, layout, conference);
    // With posix set, /CONF1/ takes 7 of the 38 columns, so a root of 31 characters still fits and
    // one of 32 does not.
    if (dir.size() > kConferenceDirMax) {
      *error = "the conference directory " + dir +
               " is longer than the 38 columns the conference list holds; leave out --posix "
               "(drive C: mapped to the BBS directory) or choose a shorter directory";
      return false;
    }
  }
  return true;
}

bool WriteFileBytes(const std::string& path, const void* data, std::size_t count,
                    std::string* error) {
  int code = DosReplaceFile(path, data, count);
  if (code == kDosOk) return true;
  *error = RunTimeErrorText(code, path);
  return false;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  // The length is passed along, so no terminating zero ends up in the file.
  return WriteFileBytes(path, text.data(), text.size(), error);
}

NodeConfig SampleConfig(const SampleBbsOptions& options, const SampleLayout& layout) {
  NodeConfig config;
  config.BoardName = "Harbour Lights BBS";
  config.SysopName = kSampleSysopName;
  config.BoardLocation = "Port Elspeth";
  // Both directories must be the node folder, since WriteRecords puts confcfg.N and QVDOOR.N
  // there.
  config.ConfCfgDir = layout.node_dir;
  config.DoorFileDir = layout.node_dir;
  config.CaptureDir = layout.capture_dir;
  config.ComIrq = 0;  // the driver's defaults for the port
  config.ComPort = 1;
  config.BarForeground = 15;
  config.BarBackground = 1;
  config.BarPagedColour = 12;
  config.LocalNoColour = false;
  for (int k = 0; k < kSysopMacroCount; ++k) config.SysopMacros[k] = kSysopMacros[k];
  for (uint8_t i = 0; i < kDirectorySetCount; ++i) {
    // Every set names the same directories, whether the host counts sets
    // from 0 or from 1.
    SetTextDir(config, i, layout.display_dir);
    SetDoorDir(config, i, layout.doors_dir);
  }
  (void)options;
  return config;
}

// The caller is a name from the first conference's users.cnf, so the door can find a matching user
// record. Changing the conference here means changing where the caller is taken from in
// WriteConferences.
DoorRecord SampleDoorRecord(const SampleBbsOptions& options, const std::string& caller) {
  DoorRecord door;
  door.UserName = caller;
  door.Location = "Lowtown";
  door.RealName = caller;
  door.NetName = "";
  door.Phone = "555-0142";
  door.Computer = "IBM PC/AT";
  door.ConfAccess = "abc";
  // Number and name must describe the same conference: 1 goes with kConferences[0], whose name is
  // set further down.
  door.ConfNumber = 1;
  door.PageLength = 24;
  door.Ratio = 3;
  door.SecurityLevel = 20;
  door.TotalCalls = 37;
  door.UploadFiles = 120;
  door.DownloadFiles = 341;
  door.UploadBytes = 52428800.0;
  door.DownloadBytes = 231211008.0;
  door.BytesAvailable = 5242880;
  door.MessagesLeft = 12;
  door.MessagesRead = 230;
  door.CpsUp = 3400;
  door.CpsDown = 3650;
  door.LastOn = "06-03-05 21:14";
  door.TimeLeft = 3600;
  door.DirSetIndex = 1;
  door.SentBy = "";
  door.StatusBarOn = true;
  door.Graphics = "ANS";
  door.LocalMode = !options.remote;
  door.ConfName = kConferences[0].name;
  door.ConnectBaud = 38400;
  return door;
}

// The conference line: the host's own columns 1-19, the name with "_" for
// its spaces in columns 20-42, the directory from column 43.
std::string ConferenceLine(int number, const SampleConference& conference, const std::string& dir) {
  std::string host = std::to_string(number);
  // Right-aligns the number in three columns; the min keeps the unsigned subtraction from wrapping
  // for longer numbers. With the fixed settings that makes 15 characters, which the resize below
  // pads to 19.
  host.insert(0, 3 - std::min<std::size_t>(3, host.size()), ' ');
  host += " 020 PUB Y N";
  host.resize(kHostColumns, ' ');
  std::string name = conference.name;
  // Must come before the padding, or the filler spaces would turn into underscores as well. Main
  // Board becomes Main_Board followed by 13 spaces.
  for (char& ch : name) {
    if (ch == ' ') ch = '_';
  }
  name.resize(kNameColumns, ' ');
  return host + name + dir;
}

std::string ConferenceList(const SampleBbsOptions& options, const SampleLayout& layout) {
  std::string list = "; Conference list of node " + std::to_string(options.node) + "\r\n";
  list += "; columns 1-19 host settings, 20-42 name (_ for a space), 43- directory\r\n";
  int number = 1;
  for (const SampleConference& conference : kConferences) {
    list += ConferenceLine(number++, conference, ConferenceDir(options, layout, conference)) + "\r\n";
  }
  return list;
}

void AppendUser(std::vector<uint8_t>* file, const SampleUser& user) {
  // Remembers the position as an index, not a pointer, because the resize may move the data.
  std::size_t at = file->size();
  file->resize(at + kUserRecordSize, 0);
  EncodeSampleUser(user, file->data() + at);
}

// The sysop's record first (a busy week, so that leaving the sysop out
// shows), then the sample users.
std::vector<uint8_t> UsersFile(uint32_t users, uint64_t seed, std::string* first_caller) {
  // Ends up with users + 1 records, as the sysop is not counted in users.
  std::vector<uint8_t> file;
  SampleUser sysop;
  sysop.name = kSampleSysopName;
  sysop.up_bytes = 91234567;
  sysop.up_files = 64;
  sysop.down_bytes = 1234567;
  sysop.down_files = 6;
  AppendUser(&file, sysop);
  SampleUserSource source = StartSampleUsers(seed);
  for (uint32_t i = 0; i < users; ++i) {
    SampleUser user = NextSampleUser(source);
    // With no users at all *first_caller is left as it was, so the caller's name stays empty. The
    // pointer is null for the conferences after the first.
    if (i == 0 && first_caller) *first_caller = user.name;
    AppendUser(&file, user);
  }
  return file;
}

bool MakeDirectories(const std::string& root, std::string* error) {
  std::error_code failure;
  // The empty name stands for the root itself. A directory that already exists is no error, so the
  // command can be run again over an earlier tree.
  for (const char* folder : {"", "CAPTURE", "DISPLAY", "DOORS"}) {
    fs::create_directories(fs::path(root) / folder, failure);
    if (failure) {
      *error = "cannot create " + (fs::path(root) / folder).string() + ": " + failure.message();
      return false;
    }
  }
  for (const SampleConference& conference : kConferences) {
    fs::create_directories(fs::path(root) / conference.folder, failure);
    if (failure) {
      *error = "cannot create " + (fs::path(root) / conference.folder).string() + ": " +
               failure.message();
      return false;
    }
  }
  return true;
}

bool WriteRecords(const SampleBbsOptions& options, const SampleLayout& layout,
                  const std::string& caller, std::string* error) {
  std::string node = std::to_string(options.node);
  std::error_code failure;
  // Made here and not in MakeDirectories because its name depends on the node number. Running
  // again with another node adds a second node folder beside the first.
  fs::create_directories(fs::path(layout.root) / layout.node_folder, failure);
  if (failure) {
    *error = "cannot create the node directory: " + failure.message();
    return false;
  }
  uint8_t config_bytes[kNodeConfigSize];
  EncodeNodeConfig(SampleConfig(options, layout), config_bytes);
  uint8_t door_bytes[kDoorRecordSize];
  EncodeDoorRecordAllFields(SampleDoorRecord(options, caller), door_bytes);
  std::string node_path = layout.root + "/" + layout.node_folder;
  // CONFIG.N lies in the root, the other two in the node folder. The chain stops at the first file
  // that fails, and error then describes that one.
  return WriteFileBytes(layout.root + "/CONFIG." + node, config_bytes, sizeof config_bytes, error) &&
         WriteFileBytes(node_path + "/QVDOOR." + node, door_bytes, sizeof door_bytes, error) &&
         WriteText(node_path + "/confcfg." + node, ConferenceList(options, layout), error);
}

bool WriteConferences(const SampleBbsOptions& options, const SampleLayout& layout,
                      std::string* caller, std::string* error) {
  // Each conference gets its own seed, so the lists differ but can be repeated: seed 1 uses 1, 2,
  // 3 and 4 for the four conferences.
  uint64_t seed = options.seed;
  for (const SampleConference& conference : kConferences) {
    std::vector<uint8_t> users = UsersFile(options.users, seed++, caller);
    caller = nullptr;  // the caller comes from the first conference
    std::string path = layout.root + "/" + conference.folder + "/users.cnf";
    if (!WriteFileBytes(path, users.data(), users.size(), error)) return false;
  }
  return true;
}

bool WriteDisplayAndDoorFiles(const SampleLayout& layout, std::string* error) {
  return WriteText(layout.root + "/DISPLAY/NEWS.TXT",
                   "Harbour Lights BBS news\r\n"
                   "-----------------------\r\n"
                   "The weekly ranking shows the ten top uploaders and downloaders.\r\n",
                   error) &&
         WriteText(layout.root + "/DOORS/HELLO.BAT", "echo Hello from the door directory\r\n",
                   error);
}

// The root must not depend on the current directory, as it is exported for programs started
// elsewhere. Dots are resolved in the text alone, without following links, and trailing slashes go
// so that appending a folder does not double them; a lone / is kept.
std::string Absolute(const std::string& directory) {
  std::error_code failure;
  fs::path path = fs::absolute(directory, failure);
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Inside single quotes a shell takes everything literally, backslashes included, except the quote
// itself. That one is written by closing the string, adding an escaped quote and opening it again:
// it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) {
    if (ch == '\'') quoted += "'\\''";
    else quoted += ch;
  }
  return quoted + "'";
}

// On success shell_lines and notes are set; on failure only error is, and the other two keep their
// old contents.
bool MakeSampleBbs(const SampleBbsOptions& options, std::string* shell_lines, std::string* notes,
                   std::string* error) {
  if (options.node < 1 || options.node > 255) {
    *error = "the node number must be 1 to 255";
    return false;
  }
  std::string root = Absolute(options.directory);
  SampleLayout layout = LayoutFor(options, root);
  // The order is needed: the length check costs nothing on disk, and the files written below need
  // their directories to exist.
  if (!CheckLengths(options, layout, error) || !MakeDirectories(root, error)) return false;
  std::string caller;
  if (!WriteConferences(options, layout, &caller, error) ||
      !WriteRecords(options, layout, caller, error) || !WriteDisplayAndDoorFiles(layout, error))
    return false;
  *shell_lines = options.posix ? "" : "export QV_DRIVE_C=" + ShellQuote(root) + "\n";
  *shell_lines += "export SYSTEM=" + ShellQuote(layout.system_dir) + "\n";
  *notes = "sample BBS for node " + std::to_string(options.node) + " in " + root + " (" +
           std::to_string(options.users) + " users a conference, sysop " + kSampleSysopName +
           ")\n";
  // A remote caller needs a line to come in on, and the sample config names port 1, hence the hint
  // about QV_COM1.
  if (options.remote) {
    *notes += "the caller is on COM1: set QV_COM1, for example "
              "QV_COM1=telnet-listen:127.0.0.1:2323\n";
  }
  return true;
}

}  // namespace upleech
