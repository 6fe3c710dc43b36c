// The path-list database records: the header's start values and check words,
// and the split of a full DOS path into a record's fields.
#include "analysis/database.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/startup.h"
#include "util/crc.h"

namespace analysis {

// Builds the header in two steps and turns a path into a record's fixed fields. fill_header zeroes
// everything, so it comes before the walk counts; set_check_words reads the counts, so it comes
// after the last change to them. split_path passes the directory to set_record_directory, which
// may leave only a number in the record. record_directory resolves that number in a table shared
// by the whole program, so clear_long_directories makes earlier long references useless.
void fill_header(DatabaseHeader& header, const char* drive_text, uint16_t dos_time,
                 uint16_t dos_date) {
  header = DatabaseHeader{};
  std::snprintf(header.title, sizeof header.title, "%s database.", frame::kProgramName);
  header.version_major = frame::kVersionMajor;
  header.version_minor = frame::kVersionMinor;
  header.time = dos_time;
  header.date = dos_date;
  header.magic[0] = frame::kProgramName[0];
  header.magic[1] = frame::kProgramName[1];
  // The reset above left the field zero, so copying one byte less than its size keeps it
  // terminated.
  std::strncpy(header.drive, drive_text, sizeof header.drive - 1);
  std::memcpy(header.marker, "@@@@", 4);
  header.end_magic[0] = 'E';
  header.end_magic[1] = 'H';
}

namespace {

// A text field up to its terminating zero (or its end).
uint16_t text_check(const char* text, std::size_t bytes) {
  std::size_t n = strnlen(text, bytes);
  return util::crc16bytes(text, 0, uint32_t(n), 0);
}

}  // namespace

void set_check_words(DatabaseHeader& h) {
  // The magic is a 16-bit field: fed high byte first, the byte stored second.
  uint16_t magic = uint16_t(uint8_t(h.magic[0]) | uint8_t(h.magic[1]) << 8);
  h.magic_check = util::crc16word(magic, 0);
  h.drive_check = text_check(h.drive, sizeof h.drive);
  h.files_check = util::crc16dword(h.files, 0);
  h.directories_check = util::crc16dword(h.directories, 0);
  h.bytes_check = util::crc16dword(h.bytes, 0);
  h.reserved_check = util::crc16word(h.reserved, 0);
  h.reserved_text_check = text_check(h.reserved_text, sizeof h.reserved_text);
}

namespace {

// The zero goes at out[n] after the cut, so out needs keep + 1 bytes: 9 for a name kept to 8.
void copy_field(char* out, const char* from, std::size_t n, std::size_t keep) {
  if (n > keep) n = keep;
  std::memcpy(out, from, n);
  out[n] = 0;
}

// The directories too long for the field, for the length of one walk.
struct LongDirectories {
  std::vector<std::string> texts;
};
LongDirectories long_directories;

}  // namespace

void clear_long_directories() {
  long_directories = LongDirectories{};
}

void set_record_directory(PathRecord& record, std::string_view directory) {
  std::memset(record.directory, 0, sizeof record.directory);
  if (directory.size() <= kDirectoryInField) {
    std::memcpy(record.directory, directory.data(), directory.size());
    return;
  }
  auto& texts = long_directories.texts;
  // Only the newest entry is compared: directories A, A, B, A get numbers 0, 0, 1, 2. A repeat
  // costs memory but still resolves.
  if (texts.empty() || texts.back() != directory) texts.emplace_back(directory);
  put_long_reference(record.directory, sizeof record.directory, uint32_t(texts.size() - 1));
}

// The view points into the record or the table, so it must not outlive either; a number outside
// the table gives an empty view.
std::string_view record_directory(const PathRecord& record) {
  uint32_t number = 0;
  if (!long_reference(record.directory, number))
    return std::string_view(record.directory, strnlen(record.directory, sizeof record.directory));
  const auto& texts = long_directories.texts;
  return number < texts.size() ? std::string_view(texts[number]) : std::string_view();
}

void split_path(const char* path, PathRecord& record) {
  record = PathRecord{};
  std::size_t len = std::strlen(path);
  const char* p = path;
  const char* end = path + len;
  if (len >= 2 && p[1] == ':') {
    copy_field(record.drive, p, 2, kSplitDrive);
    p += 2;
  }
  const char* last_slash = nullptr;
  for (const char* q = p; q < end; ++q)
    if (*q == '\\' || *q == '/') last_slash = q;
  if (last_slash) {
    set_record_directory(record, std::string_view(p, std::size_t(last_slash + 1 - p)));
    p = last_slash + 1;
  }
  // The search starts after the last slash, so a dot in a directory name is not taken. The last
  // dot wins: "A.B.TXT" splits into "A.B" and ".TXT".
  const char* dot = nullptr;
  for (const char* q = p; q < end; ++q)
    if (*q == '.') dot = q;
  // "." and ".." are names, not extensions.
  if (dot && (std::strncmp(p, ".", std::size_t(end - p)) == 0 ||
              std::strncmp(p, "..", std::size_t(end - p)) == 0))
    dot = nullptr;
  const char* name_end = dot ? dot : end;
  copy_field(record.name, p, std::size_t(name_end - p), kSplitName);
  // The dot counts towards the four characters kept, so ".HTML" becomes ".HTM".
  if (dot) copy_field(record.extension, dot, std::size_t(end - dot), kSplitExtension);
}

void database_path(const char* programdir, char* out, std::size_t out_bytes) {
  // No separator is inserted, so programdir must end with its own.
  std::snprintf(out, out_bytes, "%s%s.$$$", programdir, frame::kProgramName);
}

}  // namespace analysis
