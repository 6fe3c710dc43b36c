// The path-list database records: the header's start values and check words,
// and the split of a full DOS path into a record's fields.
#include "analysis/database.h"

#include <algorithm>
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

// The directories too long for the field, for the length of one walk. A walk
// adds a directory after its parent, so each is kept as the long directory
// its text begins with and the rest of its text: a chain of any depth takes
// room by its names, not by the square of its depth. One whole text at a time
// is built, from the chain of directories it is made of.
constexpr uint32_t kNoNode = 0xFFFFFFFFu;
struct LongDirectories {
  struct Node {
    uint32_t parent = kNoNode;  // the long directory whose text this one's begins with
    std::size_t length = 0;     // of the whole text
    std::string tail;           // the text after the parent's
    int64_t in_chain = -1;      // its place in `chain` while `text` begins with its text
  };
  std::vector<Node> nodes;
  uint32_t last = kNoNode;      // the one added last
  std::string text;             // the whole text of chain.back()
  std::vector<uint32_t> chain;  // the nodes whose texts begin `text`, shortest first
};
LongDirectories long_directories;

// Makes `text` the whole text of node n: up from n to a node the text begins
// with already, then down again adding the tails.
void build_text(LongDirectories& t, uint32_t n) {
  if (!t.chain.empty() && t.chain.back() == n) return;
  std::vector<uint32_t> up;
  uint32_t k = n;
  while (k != kNoNode && t.nodes[k].in_chain < 0) {
    up.push_back(k);
    k = t.nodes[k].parent;
  }
  const std::size_t keep = k == kNoNode ? 0 : std::size_t(t.nodes[k].in_chain) + 1;
  for (std::size_t i = keep; i < t.chain.size(); ++i) t.nodes[t.chain[i]].in_chain = -1;
  t.chain.resize(keep);
  t.text.resize(k == kNoNode ? 0 : t.nodes[k].length);
  for (auto it = up.rbegin(); it != up.rend(); ++it) {
    t.nodes[*it].in_chain = int64_t(t.chain.size());
    t.chain.push_back(*it);
    t.text += t.nodes[*it].tail;
  }
}

// A new node for `directory`, below the longest text of the chain built last
// that it begins with (every text ends in a backslash, so a text of the chain
// that matches the directory's start ends at one of its components).
uint32_t add_long_directory(LongDirectories& t, std::string_view directory) {
  std::size_t common = 0;
  const std::string& text = t.text;
  if (directory.size() >= text.size() && directory.compare(0, text.size(), text) == 0)
    common = text.size();  // below the last one, as a walk goes down
  else
    common = std::size_t(
        std::mismatch(text.begin(), text.end(), directory.begin(), directory.end()).first -
        text.begin());
  auto below = std::upper_bound(t.chain.begin(), t.chain.end(), common,
                                [&](std::size_t n, uint32_t k) { return n < t.nodes[k].length; });
  LongDirectories::Node node;
  if (below != t.chain.begin()) node.parent = *(below - 1);
  const std::size_t from = node.parent == kNoNode ? 0 : t.nodes[node.parent].length;
  node.length = directory.size();
  node.tail = std::string(directory.substr(from));
  t.nodes.push_back(std::move(node));
  const uint32_t n = uint32_t(t.nodes.size() - 1);
  build_text(t, n);
  return n;
}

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
  auto& t = long_directories;
  if (t.last != kNoNode) build_text(t, t.last);
  if (t.last == kNoNode || t.text != directory) t.last = add_long_directory(t, directory);
  put_long_reference(record.directory, sizeof record.directory, t.last);
}

std::string_view record_directory(const PathRecord& record) {
  uint32_t number = 0;
  if (!long_reference(record.directory, number))
    return std::string_view(record.directory, strnlen(record.directory, sizeof record.directory));
  auto& t = long_directories;
  if (number >= t.nodes.size()) return std::string_view();
  build_text(t, number);
  return t.text;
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
