// qvhost's commands on the host's files: make-bbs, show, set, add-user,
// fill-users, fields.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>

#include "hostfiles/record_bytes.h"
#include "hostfiles/record_fields.h"
#include "hostfiles/records.h"
#include "os/dos_error.h"
#include "os/files.h"
#include "tools/qvhost_commands.h"
#include "tools/sample_bbs.h"
#include "tools/sample_users.h"
#include "tools/text_codec.h"

namespace upleech {

namespace {

// Largest value of a signed 32-bit counter; add-user writes the smallest as -kMaxLong - 1, which
// is -2147483648.
constexpr int64_t kMaxLong = 2147483647;
// Records gathered before one write, so that filling a huge users.cnf neither holds it all in
// memory nor makes one system call for each user.
constexpr std::size_t kUsersPerWrite = 2048;

// The cast to unsigned char matters: toupper is undefined for negative values, and code page 437
// or UTF-8 bytes above 127 are negative where char is signed.
std::string Upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Takes both separators, because a file may be named the DOS way or the Linux way:
// C:\NODE1\QVDOOR.1 and /bbs/NODE1/QVDOOR.1 both give QVDOOR.1. A path without a separator comes
// back whole.
std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The record kind from --kind or from the file's name.
bool KindOf(const ToolArgs& args, const std::string& file, RecordKind* kind, ToolIo& io) {
  // --kind wins over the file name. An unknown word there ends in the error below even when the
  // name would have matched, because the name is looked at only while wanted is empty.
  std::string wanted = args.Has("--kind") ? Upper(args.Get("--kind")) : "";
  std::string base = Upper(BaseName(file));
  // rfind with position 0 is a starts-with test, so any extension passes: config.1 and CONFIG.12
  // are both node configs. users.cnf has no node number and must match in full.
  if (wanted == "CONFIG" || (wanted.empty() && base.rfind("CONFIG.", 0) == 0)) {
    *kind = RecordKind::kNodeConfig;
  } else if (wanted == "DOOR" || (wanted.empty() && base.rfind("QVDOOR.", 0) == 0)) {
    *kind = RecordKind::kDoorRecord;
  } else if (wanted == "USER" || (wanted.empty() && base == "USERS.CNF")) {
    *kind = RecordKind::kUserRecord;
  } else {
    io.err << "qvhost: cannot tell the record kind of " << file
           << "; name it with --kind config, door or user\n";
    return false;
  }
  return true;
}

// Reads in chunks until a read yields nothing, so the size need not be known beforehand. *bytes is
// replaced only on success; an empty file succeeds with an empty vector, and callers must check
// the length before decoding a record.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>* bytes, ToolIo& io) {
  DosFile file;
  int code = DosOpen(name, kOpenReadOnly, &file);
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  std::size_t got = 0;
  // A failed open leaves its code here and skips the loop; a failed read leaves by the break. Both
  // reach the one report below.
  while (code == kDosOk) {
    code = DosRead(file, chunk, sizeof chunk, &got);
    if (code != kDosOk || got == 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  // The close result is ignored because a file that was only read has nothing left to lose.
  if (file.fd >= 0) DosClose(file);
  if (code != kDosOk) {
    io.err << "qvhost: " << RunTimeErrorText(code, LinuxPathOf(name)) << "\n";
    return false;
  }
  *bytes = std::move(data);
  return true;
}

// Texts are stored in code page 437 and turned into UTF-8 for the terminal. The quotes make an
// empty value or trailing spaces visible; other types are shown bare.
std::string ShownValue(const uint8_t* record, const RecordField& field) {
  std::string value = FieldValueText(record, field);
  if (field.type != FieldType::kStr) return value;
  // Built by appending: GCC 12 at -O2 misreads "literal" + std::string as an
  // overlapping memcpy (-Wrestrict, GCC bug 105329).
  std::string quoted = "\"";
  quoted += Cp437ToUtf8(value);
  quoted += '"';
  return quoted;
}

std::size_t LongestName(const std::vector<RecordField>& fields) {
  std::size_t longest = 0;
  for (const RecordField& field : fields) longest = std::max(longest, field.name.size());
  return longest;
}

// Reads each field at its own offset, so record must hold the full size of its kind; the callers
// check that first.
void ShowRecord(const uint8_t* record, RecordKind kind, bool offsets, ToolIo& io) {
  const std::vector<RecordField>& fields = RecordFields(kind);
  std::size_t width = LongestName(fields);
  for (const RecordField& field : fields) {
    std::string name = field.name;
    // Padding each name to the longest one lines up the equals signs.
    name.resize(width, ' ');
    io.out << "  " << name;
    if (offsets) {
      std::string place = std::to_string(field.offset);
      // Right-aligns the offset in five columns: 42 gets three spaces. The min keeps the unsigned
      // subtraction from wrapping round if an offset ever had more than five digits.
      place.insert(0, 5 - std::min<std::size_t>(5, place.size()), ' ');
      std::string type = FieldTypeName(field);
      type.resize(9, ' ');
      io.out << " " << place << " " << type;
    }
    io.out << " = " << ShownValue(record, field) << "\n";
  }
}

// Reads user record number (counted from 1) of a users.cnf.
bool ReadUserRecord(const std::string& name, int64_t number, uint8_t* record, ToolIo& io) {
  // Each step runs only while code is still kDosOk, so the first failure is the one reported, and
  // the close below is reached on every path.
  DosFile file;
  int code = DosOpen(name, kOpenReadOnly, &file);
  std::size_t got = 0;
  // Records are counted from 1 but offsets from 0: record 3 starts after two records, at 2 *
  // kUserRecordSize.
  if (code == kDosOk) code = DosSeek(file, (number - 1) * kUserRecordSize, SEEK_SET, nullptr);
  if (code == kDosOk) code = DosRead(file, record, kUserRecordSize, &got);
  if (file.fd >= 0) DosClose(file);
  if (code != kDosOk) {
    io.err << "qvhost: " << RunTimeErrorText(code, LinuxPathOf(name)) << "\n";
    return false;
  }
  // A read beyond the end of the file is no error to DosRead, it just returns fewer bytes. This
  // test catches a number past the last record as well as a cut-off last record.
  if (got < static_cast<std::size_t>(kUserRecordSize)) {
    io.err << "qvhost: " << name << " has no whole record " << number << "\n";
    return false;
  }
  return true;
}

// Overwrites one record in place and leaves the others alone. The file is opened, not created, so
// a wrong name fails instead of leaving a new file behind.
bool WriteUserRecord(const std::string& name, int64_t number, const uint8_t* record, ToolIo& io) {
  DosFile file;
  int code = DosOpen(name, kOpenReadWrite, &file);
  std::size_t put = 0;
  if (code == kDosOk) code = DosSeek(file, (number - 1) * kUserRecordSize, SEEK_SET, nullptr);
  if (code == kDosOk) code = DosWrite(file, record, kUserRecordSize, &put);
  // A short write comes back as success with a smaller count, as on a full disk, so it is turned
  // into an error here.
  if (code == kDosOk && put < static_cast<std::size_t>(kUserRecordSize)) code = kDosDiskWriteError;
  if (file.fd >= 0) {
    // A delayed write error may show up only at the close, so its code counts too, but it must not
    // hide an earlier one.
    int closed = DosClose(file);
    if (code == kDosOk) code = closed;
  }
  if (code != kDosOk) {
    io.err << "qvhost: " << RunTimeErrorText(code, LinuxPathOf(name)) << "\n";
    return false;
  }
  return true;
}

// Lists the whole records and then mentions any leftover bytes. The division rounds down, so an
// empty file gives just the heading.
void ShowUserList(const std::vector<uint8_t>& bytes, ToolIo& io) {
  std::size_t count = bytes.size() / kUserRecordSize;
  io.out << "  #     UserName                        UpBytes  UpFiles   DownBytes DownFiles\n";
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* record = &bytes[i * kUserRecordSize];
    UserRecord user = DecodeUserRecord(record);
    char line[160];
    // The name is cut before the conversion, while one byte is still one character. Cutting the
    // UTF-8 text could split a character in two.
    std::string name = Cp437ToUtf8(user.UserName.substr(0, 30));
    // printf counts bytes, not characters, so %-30s would misalign names with accents. The padding
    // is therefore an empty string with a computed width: a name of 12 characters gets 18 spaces.
    std::snprintf(line, sizeof line, "  %-5zu %s%*s %11d %8d %11d %9d\n", i + 1, name.c_str(),
                  static_cast<int>(30 - std::min<std::size_t>(30, user.UserName.substr(0, 30).size())),
                  "", user.WeekUploadBytes, user.WeekUploadFiles, user.WeekDownloadBytes,
                  user.WeekDownloadFiles);
    io.out << line;
  }
  if (bytes.size() % kUserRecordSize != 0) {
    io.out << "  (and " << bytes.size() % kUserRecordSize
           << " bytes of a partial record: the door stops there with error 100)\n";
  }
}

// One FIELD=VALUE word after checking. The field is borrowed from the record's field list and is
// not freed here.
struct Assignment {
  const RecordField* field;
  std::string value;  // code page 437 for texts
};

// Checks the words before SetCommand opens the file, so a misspelt field costs nothing. On failure
// the list may be partly filled and must not be used.
bool ParseAssignments(const std::vector<std::string>& words, RecordKind kind,
                      std::vector<Assignment>* assignments, ToolIo& io) {
  for (const std::string& word : words) {
    // Splits at the first equals sign, so a value may contain more of them: A=b=c sets A to b=c,
    // and A= gives an empty value.
    std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      io.err << "qvhost set: \"" << word << "\" is not FIELD=VALUE\n";
      return false;
    }
    std::string name = word.substr(0, equals);
    const RecordField* field = FindRecordField(kind, name);
    if (field == nullptr) {
      io.err << "qvhost set: " << RecordKindName(kind) << " has no field " << name
             << " (qvhost fields lists them)\n";
      return false;
    }
    std::string value = word.substr(equals + 1);
    std::string error;
    // Only texts are converted. Values of other types stay as typed until SetFieldFromText parses
    // them in Apply.
    if (field->type == FieldType::kStr && !Utf8ToCp437(value, &value, &error)) {
      io.err << "qvhost set: " << field->name << ": " << error << "\n";
      return false;
    }
    assignments->push_back({field, value});
  }
  return true;
}

// Works in order, so a field named twice keeps its last value. On failure the earlier assignments
// are already in the buffer; the caller must then drop it and not write it out.
bool Apply(const std::vector<Assignment>& assignments, uint8_t* record, ToolIo& io) {
  for (const Assignment& assignment : assignments) {
    std::string error;
    if (!SetFieldFromText(record, *assignment.field, assignment.value, &error)) {
      io.err << "qvhost set: " << error << "\n";
      return false;
    }
  }
  return true;
}

// Generates the users one by one and writes them in pieces, so memory use stays the same for any
// count. The caller opens and closes the file.
bool WriteUsersInPieces(DosFile& file, const std::string& sysop, int64_t count, uint64_t seed,
                        ToolIo& io) {
  std::vector<uint8_t> piece;
  piece.reserve(kUsersPerWrite * kUserRecordSize);
  SampleUserSource source = StartSampleUsers(seed);
  // Writes what has gathered and empties the piece; clear keeps the reserved memory for the next
  // round. It reports its own errors, so callers just pass the false on.
  auto flush = [&]() {
    std::size_t put = 0;
    int code = DosWrite(file, piece.data(), piece.size(), &put);
    if (code == kDosOk && put < piece.size()) code = kDosDiskWriteError;
    piece.clear();
    if (code != kDosOk) io.err << "qvhost: " << RunTimeErrorText(code, file.name) << "\n";
    return code == kDosOk;
  };
  // Adds a zeroed record at the end and encodes the user into it, then flushes once the piece is
  // full. The result is false only when that flush failed.
  auto append = [&](const SampleUser& user) {
    piece.resize(piece.size() + kUserRecordSize, 0);
    EncodeSampleUser(user, piece.data() + piece.size() - kUserRecordSize);
    return piece.size() < kUsersPerWrite * kUserRecordSize || flush();
  };
  // The sysop comes on top of count: a count of 10 with a sysop gives 11 records. It takes nothing
  // from the source, so one seed gives the same users with or without it.
  if (!sysop.empty()) {
    SampleUser record;
    record.name = sysop;
    record.up_bytes = 91234567;
    record.up_files = 64;
    record.down_bytes = 1234567;
    record.down_files = 6;
    if (!append(record)) return false;
  }
  for (int64_t i = 0; i < count; ++i) {
    if (!append(NextSampleUser(source))) return false;
  }
  // Writes the last, partly filled piece. When the records came out as an exact multiple of
  // kUsersPerWrite the piece is already empty and there is nothing left to do.
  return piece.empty() || flush();
}

// Takes the short word or the record's own name in any case, whereas --kind in KindOf takes just
// the short words. *kind stays unset when the result is false.
bool ParseKindWord(const std::string& word, RecordKind* kind) {
  std::string upper = Upper(word);
  if (upper == "CONFIG" || upper == "NODECONFIG") *kind = RecordKind::kNodeConfig;
  else if (upper == "DOOR" || upper == "DOORRECORD") *kind = RecordKind::kDoorRecord;
  else if (upper == "USER" || upper == "USERRECORD") *kind = RecordKind::kUserRecord;
  else return false;
  return true;
}

}  // namespace

int MakeBbsCommand(const ToolArgs& args, ToolIo& io) {
  if (args.positional.size() != 1 || !args.Has("--node")) {
    io.err << "usage: qvhost make-bbs DIR --node N [--users K] [--seed S] [--remote] [--posix]\n";
    return 2;
  }
  SampleBbsOptions options;
  options.directory = args.positional[0];
  int64_t node = 0, users = 60, seed = 1;
  // NumberOption has already printed its message when it fails, so a bare return is enough here
  // and below.
  if (!NumberOption(args, "--node", 1, 255, &node, io)) return 2;
  // An option that is not given keeps the default set above; NumberOption is called only for those
  // present.
  if (args.Has("--users") && !NumberOption(args, "--users", 0, 10000000, &users, io)) return 2;
  if (args.Has("--seed") && !NumberOption(args, "--seed", 0, INT64_MAX, &seed, io)) return 2;
  // The ranges checked above make these casts exact: no value is cut and the seed is not negative.
  options.node = static_cast<int>(node);
  options.users = static_cast<uint32_t>(users);
  options.seed = static_cast<uint64_t>(seed);
  options.remote = args.Has("--remote");
  options.posix = args.Has("--posix");
  std::string shell_lines, notes, error;
  if (!MakeSampleBbs(options, &shell_lines, &notes, &error)) {
    io.err << "qvhost make-bbs: " << error << "\n";
    return 1;
  }
  // The shell lines go alone to standard output, so that a shell can evaluate them; the notes for
  // the reader go to the error stream and do not mix in.
  io.out << shell_lines;
  io.err << notes;
  return 0;
}

int ShowCommand(const ToolArgs& args, ToolIo& io) {
  if (args.positional.size() != 1) {
    io.err << "usage: qvhost show FILE [--record N] [--kind KIND] [--offsets]\n";
    return 2;
  }
  const std::string& name = args.positional[0];
  RecordKind kind;
  if (!KindOf(args, name, &kind, io)) return 2;
  bool offsets = args.Has("--offsets");
  // --record has a meaning only for a users.cnf, where it shows one record in full instead of the
  // list. Other kinds hold a single record and ignore it.
  if (kind == RecordKind::kUserRecord && args.Has("--record")) {
    int64_t number = 0;
    if (!NumberOption(args, "--record", 1, kMaxLong, &number, io)) return 2;
    uint8_t record[kUserRecordSize];
    if (!ReadUserRecord(name, number, record, io)) return 1;
    io.out << name << ": UserRecord " << number << "\n";
    ShowRecord(record, kind, offsets, io);
    return 0;
  }
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, &bytes, io)) return 1;
  if (kind == RecordKind::kUserRecord) {
    io.out << name << ": " << bytes.size() / kUserRecordSize << " user records\n";
    ShowUserList(bytes, io);
    return 0;
  }
  // The fields are read at fixed offsets, so a shorter file must be turned away first. A longer
  // one is accepted, and only its first record is shown.
  if (bytes.size() < static_cast<std::size_t>(RecordSize(kind))) {
    io.err << "qvhost: " << name << " holds " << bytes.size() << " bytes, less than one "
           << RecordKindName(kind) << " (" << RecordSize(kind) << ")\n";
    return 1;
  }
  io.out << name << ": " << RecordKindName(kind) << " (" << RecordSize(kind) << " bytes)\n";
  ShowRecord(bytes.data(), kind, offsets, io);
  return 0;
}

// A user record is patched in place, because its file may be large; the other kinds are read whole
// and replaced whole. Either way nothing is written until every assignment has been applied.
int SetCommand(const ToolArgs& args, ToolIo& io) {
  if (args.positional.size() < 2) {
    io.err << "usage: qvhost set FILE FIELD=VALUE... [--record N] [--kind KIND]\n";
    return 2;
  }
  const std::string& name = args.positional[0];
  RecordKind kind;
  if (!KindOf(args, name, &kind, io)) return 2;
  std::vector<Assignment> assignments;
  std::vector<std::string> words(args.positional.begin() + 1, args.positional.end());
  if (!ParseAssignments(words, kind, &assignments, io)) return 2;
  if (kind == RecordKind::kUserRecord) {
    int64_t number = 0;
    if (!args.Has("--record")) {
      io.err << "qvhost set: a users.cnf needs --record N (counted from 1)\n";
      return 2;
    }
    if (!NumberOption(args, "--record", 1, kMaxLong, &number, io)) return 2;
    uint8_t record[kUserRecordSize];
    // The short circuit keeps the order: a record that could not be read is not changed, and one
    // with a refused value is not written.
    if (!ReadUserRecord(name, number, record, io) || !Apply(assignments, record, io)) return 1;
    return WriteUserRecord(name, number, record, io) ? 0 : 1;
  }
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, &bytes, io)) return 1;
  if (bytes.size() < static_cast<std::size_t>(RecordSize(kind))) {
    io.err << "qvhost: " << name << " is shorter than one " << RecordKindName(kind) << "\n";
    return 1;
  }
  if (!Apply(assignments, bytes.data(), io)) return 1;
  // Writes back all the bytes read, not just RecordSize(kind), so anything after the record is
  // kept.
  int code = DosReplaceFile(name, bytes.data(), bytes.size());
  if (code != kDosOk) {
    io.err << "qvhost: " << RunTimeErrorText(code, LinuxPathOf(name)) << "\n";
    return 1;
  }
  return 0;
}

int AddUserCommand(const ToolArgs& args, ToolIo& io) {
  if (args.positional.size() != 1 || !args.Has("--name")) {
    io.err << "usage: qvhost add-user USERS.CNF --name NAME [--up-bytes B] [--up-files F] "
              "[--down-bytes B] [--down-files F]\n";
    return 2;
  }
  UserRecord user;
  std::string error;
  if (!Utf8ToCp437(args.Get("--name"), &user.UserName, &error)) {
    io.err << "qvhost add-user: " << error << "\n";
    return 2;
  }
  // Measured after the conversion, since the record stores code page 437 bytes: an accented letter
  // that takes two bytes in UTF-8 counts as one here.
  if (user.UserName.size() > StringCapacity(kUserNameRoom)) {
    io.err << "qvhost add-user: a name holds at most " << StringCapacity(kUserNameRoom)
           << " characters\n";
    return 2;
  }
  // Pairs each option with the counter it fills, so that one loop can check and store all of them.
  // A counter whose option is missing becomes 0.
  struct {
    const char* option;
    int32_t* field;
  } counters[] = {{"--up-bytes", &user.WeekUploadBytes},
                  {"--up-files", &user.WeekUploadFiles},
                  {"--down-bytes", &user.WeekDownloadBytes},
                  {"--down-files", &user.WeekDownloadFiles}};
  for (const auto& counter : counters) {
    int64_t value = 0;
    if (args.Has(counter.option) &&
        !NumberOption(args, counter.option, -kMaxLong - 1, kMaxLong, &value, io))
      return 2;
    *counter.field = static_cast<int32_t>(value);
  }
  const std::string& name = args.positional[0];
  DosFile file;
  int code = DosOpen(name, kOpenReadWrite, &file);
  // Only a missing file is created. Any other open error is kept, so that a file which exists but
  // cannot be opened is not replaced by a new one.
  if (code == kDosFileNotFound) code = DosCreate(name, &file);
  int64_t end = 0;
  // Seeking to the end does two jobs: it gives the file size for the check below and puts the
  // write position after the last record.
  if (code == kDosOk) code = DosSeek(file, 0, SEEK_END, &end);
  // Readers find a record by multiplying its number, so one added after a partial record would be
  // read shifted. With 1250 bytes the remainder is 250, and the file is left as it was.
  if (code == kDosOk && end % kUserRecordSize != 0) {
    DosClose(file);
    io.err << "qvhost add-user: " << name << " is " << end
           << " bytes long, not a whole number of 500-byte records; nothing added\n";
    return 1;
  }
  uint8_t record[kUserRecordSize];
  EncodeUserRecord(user, record);
  std::size_t put = 0;
  if (code == kDosOk) code = DosWrite(file, record, sizeof record, &put);
  if (code == kDosOk && put < sizeof record) code = kDosDiskWriteError;
  if (file.fd >= 0) DosClose(file);
  if (code != kDosOk) {
    io.err << "qvhost: " << RunTimeErrorText(code, LinuxPathOf(name)) << "\n";
    return 1;
  }
  // The new record's number, counted from 1 as --record does: with 1500 bytes before the write,
  // this is user 4.
  io.err << "user " << end / kUserRecordSize + 1 << " added\n";
  return 0;
}

int FillUsersCommand(const ToolArgs& args, ToolIo& io) {
  if (args.positional.size() != 1 || !args.Has("--count")) {
    io.err << "usage: qvhost fill-users USERS.CNF --count N [--seed S] [--sysop NAME]\n";
    return 2;
  }
  int64_t count = 0, seed = 1;
  if (!NumberOption(args, "--count", 0, 100000000, &count, io)) return 2;
  if (args.Has("--seed") && !NumberOption(args, "--seed", 0, INT64_MAX, &seed, io)) return 2;
  std::string sysop, error;
  if (args.Has("--sysop") && !Utf8ToCp437(args.Get("--sysop"), &sysop, &error)) {
    io.err << "qvhost fill-users: " << error << "\n";
    return 2;
  }
  DosFile file;
  // Comes after all the option checks, so a usage error does not touch an existing file.
  int code = DosCreate(args.positional[0], &file);
  if (code != kDosOk) {
    io.err << "qvhost: " << RunTimeErrorText(code, LinuxPathOf(args.positional[0])) << "\n";
    return 1;
  }
  bool written = WriteUsersInPieces(file, sysop, count, static_cast<uint64_t>(seed), io);
  // The file is closed even after a failed write, but the close error is reported only when the
  // writing went well, since WriteUsersInPieces has already printed its own.
  code = DosClose(file);
  if (written && code != kDosOk) {
    io.err << "qvhost: " << RunTimeErrorText(code, args.positional[0]) << "\n";
    written = false;
  }
  return written ? 0 : 1;
}

int FieldsCommand(const ToolArgs& args, ToolIo& io) {
  RecordKind kind;
  // The count is tested first, so positional[0] is read only when it exists.
  if (args.positional.size() != 1 || !ParseKindWord(args.positional[0], &kind)) {
    io.err << "usage: qvhost fields config|door|user\n";
    return 2;
  }
  const std::vector<RecordField>& fields = RecordFields(kind);
  std::size_t width = LongestName(fields);
  io.out << RecordKindName(kind) << " (" << RecordSize(kind) << " bytes)\n";
  for (const RecordField& field : fields) {
    std::string name = field.name;
    name.resize(width, ' ');
    char line[160];
    std::snprintf(line, sizeof line, "  %s %5d  %-9s %4d%s\n", name.c_str(), field.offset,
                  FieldTypeName(field), field.size_bytes,
                  field.door_written ? "  written by the door" : "");
    io.out << line;
  }
  return 0;
}

}  // namespace upleech
