// The path-list database DREXA.$$$: one 96-byte header and one 101-byte
// record per file found by the walk, in walk order. The header carries the
// counts with a check word in front of each; nothing verifies them on reading.
//
//   analysis::DatabaseHeader h;
//   analysis::fill_header(h, "C:", time, date);        // zero counts
//   ... the walk appends PathRecords and counts into h ...
//   analysis::set_check_words(h);                      // before the second write
//
//   analysis::PathRecord r;
//   analysis::split_path("C:\\DOS\\UTIL\\EDIT.COM", r); // "C:" "\DOS\UTIL\" "EDIT" ".COM"
//   std::string_view dir = analysis::record_directory(r);  // "\DOS\UTIL\", any length
//
// The header's counts are 32-bit fields of the file format. The walk keeps
// the true 64-bit totals beside them (path_list.h), and a record whose file is
// 4 GiB or more holds FFFFFFFFh with the true size kept in memory, so no
// figure shown to the user is cut to 32 bits.
//
// Directories of any depth. DOS kept directory paths within 64 characters,
// so the 80-byte directory field always held them; a drive that Linux wrote
// may be deeper. The field holds the directory text (with its leading and
// trailing backslash) when it has at most 79 characters. A longer directory
// is kept for the run in the table of long directories (as the long
// directory its text begins with and the rest, so a deep chain takes room by
// its names), and the field holds the byte 01h, the directory's number in
// that table (32 bits, little-endian) and zeros. Records stay 101 bytes, so
// they are still read by position; record_directory gives the whole text
// either way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace analysis {

static_assert(std::endian::native == std::endian::little,
              "the database records are little-endian on disk and in memory");

#pragma pack(push, 1)
struct DatabaseHeader {
  char title[32] = {};        // "DREXA database."
  uint8_t version_major = 0;  // 1
  uint8_t version_minor = 0;  // 36h
  uint16_t time = 0;          // DOS packed creation time
  uint16_t date = 0;          // DOS packed creation date
  uint16_t magic_check = 0;
  char magic[2] = {};  // 'D', 'R'
  uint16_t drive_check = 0;
  char drive[4] = {};  // "C:"
  uint16_t files_check = 0;
  uint32_t files = 0;  // file count
  uint16_t directories_check = 0;
  uint32_t directories = 0;  // subdirectories found (the root is not counted)
  uint16_t bytes_check = 0;
  uint32_t bytes = 0;  // sum of the recorded sizes, modulo 2^32
  uint16_t reserved_check = 0;
  uint16_t reserved = 0;
  uint16_t reserved_text_check = 0;
  char reserved_text[11] = {};
  char marker[8] = {};  // "@@@@" and four zero bytes
  uint8_t zero[3] = {};
  char end_magic[2] = {};  // 'E', 'H'
};

struct PathRecord {
  char drive[3] = {};       // "C:"
  char directory[80] = {};  // "\" or "\DOS\UTIL\"; longer: 01h and a number (record_directory)
  char name[9] = {};        // up to 8 characters
  char extension[5] = {};   // ".TXT" or empty
  uint32_t size = 0;        // bytes; FFFFFFFFh for 4 GiB or more (see record_size)
};
#pragma pack(pop)

static_assert(sizeof(DatabaseHeader) == 96);
static_assert(offsetof(DatabaseHeader, version_major) == 32);
static_assert(offsetof(DatabaseHeader, magic_check) == 38);
static_assert(offsetof(DatabaseHeader, drive) == 44);
static_assert(offsetof(DatabaseHeader, files) == 50);
static_assert(offsetof(DatabaseHeader, directories) == 56);
static_assert(offsetof(DatabaseHeader, bytes) == 62);
static_assert(offsetof(DatabaseHeader, reserved) == 68);
static_assert(offsetof(DatabaseHeader, reserved_text) == 72);
static_assert(offsetof(DatabaseHeader, marker) == 83);
static_assert(offsetof(DatabaseHeader, end_magic) == 94);
static_assert(sizeof(PathRecord) == 101);
static_assert(offsetof(PathRecord, directory) == 3);
static_assert(offsetof(PathRecord, name) == 83);
static_assert(offsetof(PathRecord, extension) == 92);
static_assert(offsetof(PathRecord, size) == 97);

constexpr uint32_t kHeaderBytes = sizeof(DatabaseHeader);
constexpr uint32_t kRecordBytes = sizeof(PathRecord);
constexpr uint32_t kSizeSaturated = 0xFFFFFFFFu;  // the size field of a file of 4 GiB or more

// Limits of the path split (drive, name, extension), without the
// terminating zero. The directory is kept whole (see record_directory).
constexpr int kSplitDrive = 2;
constexpr int kSplitName = 8;
constexpr int kSplitExtension = 4;

// The longest directory text the field holds itself; a longer one goes to
// the table of long directories.
constexpr std::size_t kDirectoryInField = sizeof(PathRecord::directory) - 1;
constexpr char kLongDirectoryMark = '\x01';

// A fixed text field that refers to a whole text kept elsewhere: the mark,
// then the text's number (32-bit little-endian); the rest of the field zero.
// The report's name table uses the same form.
inline void put_long_reference(char* field, std::size_t size, uint32_t number) {
  std::memset(field, 0, size);
  field[0] = kLongDirectoryMark;
  for (int i = 0; i < 4; ++i) field[1 + i] = char(uint8_t(number >> (8 * i)));
}
// The number a field refers to; false when the field holds its own text.
inline bool long_reference(const char* field, uint32_t& number) {
  if (field[0] != kLongDirectoryMark) return false;
  number = 0;
  for (int i = 0; i < 4; ++i) number |= uint32_t(uint8_t(field[1 + i])) << (8 * i);
  return true;
}

// Puts `directory` ("\DIR\SUB\") into the record's field: the text when it
// fits, else a reference to the table of long directories, where it is added
// (a directory equal to the last one added is referred to again).
void set_record_directory(PathRecord& record, std::string_view directory);
// The whole directory text of a record's field. A long one is built for the
// call: the text stays valid until the next call of record_directory or
// set_record_directory.
std::string_view record_directory(const PathRecord& record);
// Empties the table of long directories (before each walk).
void clear_long_directories();

// The header of a new database: title, version, magics, drive text, marker,
// time and date; counts 0 and check words 0.
void fill_header(DatabaseHeader& header, const char* drive_text, uint16_t dos_time,
                 uint16_t dos_date);

// The seven check words from the header's present values.
void set_check_words(DatabaseHeader& header);

// The usual DOS split of X:\DIR\SUB\NAME.EXT into the record's drive,
// directory, name and extension fields (the record is cleared first; its size
// is left 0). The path may have any length; the directory is kept whole.
void split_path(const char* path, PathRecord& record);

// The database path: "%s%s.$$$" from the program directory and the program name.
void database_path(const char* programdir, char* out, std::size_t out_bytes);

// DOS packed time and date.
constexpr uint16_t pack_time(int hour, int minute, int second) {
  return uint16_t(hour << 11 | minute << 5 | second / 2);
}
constexpr uint16_t pack_date(int year, int month, int day) {
  return uint16_t((year - 1980) << 9 | month << 5 | day);
}

}  // namespace analysis
