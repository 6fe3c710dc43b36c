// The machine file: `key = value` lines over the defaults of MachineConfig
// (docs/machine.md describes every key, with a commented sample).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace pc {
namespace {

// Also takes off the line end that fgets leaves. The casts matter: isspace is undefined for a
// negative char. A blank string gives an empty one.
std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    // Blanks at the end of the string leave j equal to i, which must not add an empty word.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The digit check comes first because strtoull would itself accept blanks, a sign or a 0x prefix.
// It lets a-f through in base 10 too, but then strtoull stops early and *end refuses "12a". out is
// changed only on success.
bool number(const std::string& s, uint64_t max, uint32_t& out, int base = 10) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  // strtoull sets errno on overflow but never clears it, so an old error would make a good number
  // fail.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, base);
  if (errno || *end || v > max) return false;
  out = uint32_t(v);
  return true;
}

bool yes_no(const std::string& s, bool& out) {
  std::string v = lower(s);
  if (v == "yes" || v == "on" || v == "true" || v == "1") {
    out = true;
    return true;
  }
  if (v == "no" || v == "off" || v == "false" || v == "0") {
    out = false;
    return true;
  }
  return false;
}

// "6.22" -> 6, 22; "8.20" -> 8, 0x20 when the minor is hex-like (mouse versions).
bool version(const std::string& s, uint8_t& major, uint8_t& minor, bool bcd_minor) {
  auto dot = s.find('.');
  if (dot == std::string::npos) return false;
  uint32_t a = 0, b = 0;
  std::string mi = s.substr(dot + 1);
  // The minor needs exactly two digits: "6.2" is refused rather than read as 2 or 20.
  if (!number(s.substr(0, dot), 255, a) || mi.size() != 2 || !number(mi, 99, b) ||
      !std::isdigit(static_cast<unsigned char>(mi[0])) ||
      !std::isdigit(static_cast<unsigned char>(mi[1])))
    return false;
  major = uint8_t(a);
  minor = bcd_minor ? uint8_t((b / 10) << 4 | (b % 10)) : uint8_t(b);
  return true;
}

// A device name: 1-8 bytes, "\xNN" for any byte; blank-padded to 8.
bool device_name(const std::string& s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs all four characters; a shorter one at the end of the name is kept as plain
    // text.
    if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x') {
      uint32_t v = 0;
      if (!number(s.substr(i + 2, 2), 255, v, 16)) return false;
      out += char(v);
      i += 3;
    } else {
      out += s[i];
    }
  }
  // The length counts bytes after the escapes are resolved, so "\x41\x42" is two. Words are split
  // at blanks, so a blank inside a name has to be written \x20.
  if (out.empty() || out.size() > 8) return false;
  out.resize(8, ' ');
  return true;
}

// Returns false for a bad value, perhaps after changing part of c, so the caller must pass a copy
// it can throw away. Repeated resident, device and drive lines add up; for the other settings the
// last line wins.
bool apply(const std::string& key, const std::string& value, MachineConfig& c) {
  std::vector<std::string> w = words(value);
  uint32_t n = 0;
  if (key == "dos_version") return version(value, c.dos_major, c.dos_minor, false);
  if (key == "resident") {
    if (w.empty()) return false;
    for (auto& p : w) {
      if (p.size() > 8) return false;
      c.resident_programs.push_back(p);
    }
    return true;
  }
  // Drops the names gathered so far, including those the configuration came with; later resident
  // lines start a new list. The line still needs its '=', with nothing after it.
  if (key == "no_resident") {
    if (!w.empty()) return false;
    c.resident_programs.clear();
    return true;
  }
  if (key == "device") {
    if (w.empty() || w.size() > 2) return false;
    DeviceDriver d;
    if (!device_name(w[0], d.name)) return false;
    // Without a second word the driver is a character device (bit 15). A given word is hexadecimal
    // and replaces the whole value.
    d.attributes = 0x8000;
    if (w.size() == 2) {
      if (w[1].size() > 4 || !number(w[1], 0xFFFF, n, 16)) return false;
      d.attributes = uint16_t(n);
    }
    c.device_drivers.push_back(d);
    return true;
  }
  if (key == "xms_kb") {
    if (!number(value, 4u * 1024 * 1024, n)) return false;
    c.xms_kb = n;
    return true;
  }
  if (key == "conventional_kb") {
    if (!number(value, 640, n) || n < 128) return false;
    c.conventional_kb = n;
    return true;
  }
  if (key == "farheap_kb") {
    if (!number(value, 576, n) || n < 16) return false;
    c.farheap_kb = n;
    return true;
  }
  if (key == "mouse") return yes_no(value, c.mouse);
  if (key == "mouse_version") return version(value, c.mouse_major, c.mouse_minor, true);
  if (key == "adapter") {
    static const char* const kNames[] = {"mda", "cga", "ega", "mcga", "vga", "vesa"};
    // The position in kNames is the stored number, so the order must match the adapter numbers in
    // MachineConfig: "vga" gives 4, as does a plain "4".
    for (uint8_t i = 0; i < 6; ++i)
      if (lower(value) == kNames[i]) {
        c.adapter = i;
        return true;
      }
    if (!number(value, 5, n)) return false;
    c.adapter = uint8_t(n);
    return true;
  }
  if (key == "vesa_modes") {
    // Each line replaces the whole list, and an empty value leaves it empty.
    c.vesa_modes.clear();
    for (auto& m : w) {
      if (m.size() > 4 || !number(m, 0xFFFF, n, 16)) return false;
      c.vesa_modes.push_back(uint16_t(n));
    }
    return true;
  }
  if (key == "cpu") {
    static const char* const kNames[] = {"8086", "80186", "80286", "80386", "80486", "pentium"};
    for (uint8_t i = 0; i < 6; ++i)
      if (lower(value) == kNames[i]) {
        c.cpu_type = i;
        return true;
      }
    // A plain number up to 15 also passes, for types without a name here; "80486" has already
    // matched by name and given 4.
    if (!number(value, 15, n)) return false;
    c.cpu_type = uint8_t(n);
    return true;
  }
  if (key == "fpu") {
    // Only names are taken here: "80387" gives 3, while a plain "3" is refused.
    static const char* const kNames[] = {"none", "8087", "80287", "80387"};
    for (uint8_t i = 0; i < 4; ++i)
      if (lower(value) == kNames[i]) {
        c.fpu_type = i;
        return true;
      }
    return false;
  }
  if (key == "cpu_vendor") {
    std::string v = lower(value);
    if (v != "intel" && v != "other") return false;
    c.cpu_intel = v == "intel";
    return true;
  }
  if (key == "cpu_mhz") {
    if (!number(value, 65535, n)) return false;
    c.cpu_mhz = n;
    return true;
  }
  if (key == "share") return yes_no(value, c.share);
  if (key == "drive") {
    // drive = L: KIND [TARGET-OR-PATH]
    if (w.size() < 2 || w.size() > 3) return false;
    const std::string& l = w[0];
    if (l.size() != 2 || l[1] != ':' || !std::isalpha(static_cast<unsigned char>(l[0])))
      return false;
    MachineConfig::ExtraDrive x;
    x.letter = char(std::toupper(static_cast<unsigned char>(l[0])));
    x.kind = lower(w[1]);
    std::string arg = w.size() == 3 ? w[2] : "";
    if (x.kind == "subst" || x.kind == "join") {
      // Only the leading drive letter and colon are checked; the rest of the target is stored as
      // typed.
      if (arg.size() < 2 || arg[1] != ':' || !std::isalpha(static_cast<unsigned char>(arg[0])))
        return false;
      x.target = arg;
    } else if (x.kind == "ramdisk" || x.kind == "network") {
      if (arg.empty()) return false;
      x.path = arg;
    } else if (x.kind == "cdrom") {
      // The path may be left out for this kind alone.
      x.path = arg;
    } else {
      return false;
    }
    // Letters are stored in upper case, so "d:" after "D:" counts as the same drive and is
    // refused.
    for (auto& e : c.extra_drives)
      if (e.letter == x.letter) return false;
    c.extra_drives.push_back(x);
    return true;
  }
  return false;
}

// Lets the loader tell an unknown key from a bad value. A key added to apply must be added here
// too, or its lines are refused before apply sees them.
bool known_key(const std::string& k) {
  static const char* const kKeys[] = {
      "dos_version", "resident",   "no_resident",   "device",  "xms_kb",     "conventional_kb",
      "farheap_kb",  "mouse",      "mouse_version", "adapter", "vesa_modes", "cpu",
      "fpu",         "cpu_vendor", "cpu_mhz",       "share",   "drive"};
  for (const char* key : kKeys)
    if (k == key) return true;
  return false;
}

}  // namespace

bool load_machine_file(const std::string& path, MachineConfig& config, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // All lines work on a copy, so config stays as it was unless the whole file is good.
  MachineConfig c = config;
  std::string line;
  int number_of_line = 0;
  bool ok = true;
  char buf[4096];
  while (ok && std::fgets(buf, sizeof buf, f)) {
    line = buf;
    ++number_of_line;
    // No newline before the end of the file means the line did not fit in buf. A last line without
    // a newline is accepted.
    if (!line.empty() && line.back() != '\n' && !std::feof(f)) {
      error = path + ":" + std::to_string(number_of_line) + ": line too long";
      ok = false;
      break;
    }
    // The comment is cut before anything else is looked at and there is no quoting, so no value
    // can hold a '#'; a device name can write it as \x23.
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = trim(line);
    if (line.empty()) continue;
    auto eq = line.find('=');
    std::string where = path + ":" + std::to_string(number_of_line) + ": ";
    if (eq == std::string::npos) {
      error = where + "'" + line + "' is no 'key = value' line";
      ok = false;
      break;
    }
    // Keys ignore case, but the value keeps its own, which host paths need. Only the first '='
    // splits the line, so a value may contain more.
    std::string key = lower(trim(line.substr(0, eq)));
    std::string value = trim(line.substr(eq + 1));
    if (!known_key(key)) {
      error = where + "unknown key '" + key + "'";
      ok = false;
    } else if (!apply(key, value, c)) {
      error = where + "key '" + key + "': bad value '" + value + "'";
      ok = false;
    }
  }
  // fgets ends the loop in the same way for a read error and for the end of the file; only ferror
  // tells them apart.
  if (ok && std::ferror(f)) {
    error = path + ": read error";
    ok = false;
  }
  std::fclose(f);
  if (ok) config = c;
  return ok;
}

}  // namespace pc
