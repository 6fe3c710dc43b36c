/*
 * Reads the process's mount table from /proc/self/mountinfo once and keeps it, so that a stat's
 * device number can be matched to a pseudo file system's type. Each line is cut into fields,
 * checked and decoded into an entry, and lines that don't parse are dropped. The constructor then
 * indexes the entries of pseudo types by device, and lookups search that index alone. Mounts made
 * after the first call are not seen.
 */
#include "pc/dos/host_mounts.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>

namespace pc::dos {

namespace {

constexpr std::string_view kPseudoTypes[] = {
    "proc",    "sysfs",   "devtmpfs",   "devpts",      "cgroup",   "cgroup2",
    "debugfs", "tracefs", "securityfs", "pstore",      "bpf",      "configfs",
    "fusectl", "mqueue",  "hugetlbfs",  "binfmt_misc", "efivarfs", "autofs",
};

// The next blank-separated field of `rest`, taken off it.
std::string_view next_field(std::string_view& rest) {
  // An empty result means the text is used up, since leading blanks are skipped and a field has at
  // least one character.
  std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  std::size_t end = rest.find(' ');
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

// "\040" and the like, as the kernel escapes blanks, tabs, newlines and
// backslashes in a path.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte (\377 is 255); "\040" gives 0*64 +
    // 4*8 + 0 = 32, a blank. Anything else is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool parse_number(std::string_view text, unsigned& out) {
  // Nine digits at most, so 999999999 is the largest value and v cannot overflow 32 bits.
  if (text.empty() || text.size() > 9) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

bool parse_mountinfo_line(std::string_view line, MountEntry& out) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string_view rest = line;
  std::string_view id = next_field(rest), parent = next_field(rest), dev = next_field(rest);
  std::string_view root = next_field(rest), point = next_field(rest), options = next_field(rest);
  // An empty `dev` is not tested here: it has no colon and fails below.
  if (id.empty() || parent.empty() || root.empty() || point.empty() || options.empty())
    return false;
  std::size_t colon = dev.find(':');
  MountEntry m;
  if (colon == std::string_view::npos || !parse_number(dev.substr(0, colon), m.major) ||
      !parse_number(dev.substr(colon + 1), m.minor))
    return false;
  // Optional fields up to the lone "-", then the type.
  for (;;) {
    std::string_view f = next_field(rest);
    // The line ended without a "-".
    if (f.empty()) return false;
    if (f == "-") break;
  }
  std::string_view type = next_field(rest);
  if (type.empty()) return false;
  // Decoded only after the split, so an escaped blank cannot cut a path in two.
  m.mount_point = unescape(point);
  m.fs_type = unescape(type);
  // Written only on success; a refused line leaves `out` as it was.
  out = std::move(m);
  return true;
}

bool is_kernel_pseudo_fs(std::string_view fs_type) {
  for (std::string_view t : kPseudoTypes)
    if (fs_type == t) return true;
  return false;
}

HostMounts::HostMounts(std::vector<MountEntry> entries) : entries_(std::move(entries)) {
  // Reads the member, as the parameter has been moved from.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (is_kernel_pseudo_fs(entries_[i].fs_type))
      pseudo_.emplace_back(uint64_t(::makedev(entries_[i].major, entries_[i].minor)), i);
}

// The pointer is into entries_, so it lasts no longer than this object.
const char* HostMounts::pseudo_type(uint64_t dev) const {
  for (const auto& [d, i] : pseudo_)
    if (d == dev) return entries_[i].fs_type.c_str();
  return nullptr;
}

const HostMounts& host_mounts() {
  // Never destroyed: the read-ahead workers ask it until the drives stop
  // them, which at the process's end comes after static objects are gone.
  static const HostMounts& mounts = *new HostMounts([] {
    std::vector<MountEntry> entries;
    if (std::FILE* f = std::fopen("/proc/self/mountinfo", "re")) {
      char* line = nullptr;
      std::size_t cap = 0;
      while (::getline(&line, &cap, f) > 0) {
        MountEntry m;
        if (parse_mountinfo_line(line, m)) entries.push_back(std::move(m));
      }
      std::free(line);
      std::fclose(f);
    }
    return entries;
  }());
  return mounts;
}

}  // namespace pc::dos
