// The settings-file reader: a hand-written scanner over the file's bytes, one
// section reader for the six known sections, and one table row per key with
// its range, replacement value and warning text.
#include "frame/settings_file.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "frame/console.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "pc/dos/dos.h"

namespace frame {
namespace {

// Bytes come back as 0 to 255, so -1 can't be mistaken for one, not even for FFh.
constexpr int kEof = -1;
constexpr size_t kMaxName = 80;  // section names and keys: 1 to 80 characters
// Counts the closing NUL, so 79 characters are kept. It must not exceed kViewerPathBytes, because
// read_known copies a value of that length into DEFAULTVIEWER and relies on a zero byte remaining.
constexpr size_t kValueBytes = 80;

// A byte source over memory or an open DOS file handle, with one byte of
// put-back (the "[" that ends a section).
struct Source {
  // Borrowed, not copied: the caller's bytes must outlive the scan. Used only while `file` is
  // false.
  std::span<const uint8_t> memory;
  size_t mempos = 0;
  bool file = false;
  uint16_t handle = 0;
  uint8_t buffer[512] = {};
  // The unread part of buffer is pos up to length. Both start at 0, so the first get() on a file
  // finds the buffer used up and reads a block.
  size_t length = 0, pos = 0;
  // Set by a read error or a read of 0 bytes, and never cleared, so later calls give kEof without
  // asking DOS again.
  bool ended = false;
  // One slot only, with kEof meaning empty: a second unget before the next get would overwrite the
  // first.
  int putback = kEof;

  int get() {
    if (putback != kEof) {
      int c = putback;
      putback = kEof;
      return c;
    }
    if (!file) return mempos < memory.size() ? memory[mempos++] : kEof;
    if (pos == length) {
      if (ended) return kEof;
      auto r = pc::dos::read(handle, std::span<uint8_t>(buffer, sizeof buffer));
      // A failed read counts as the end of the file, so the settings read up to then stay in force
      // and no message appears.
      if (r.error != pc::dos::kOk || r.count == 0) {
        ended = true;
        return kEof;
      }
      length = r.count;
      pos = 0;
    }
    return buffer[pos++];
  }
  void unget(int c) { putback = c; }
};

// Stops at the first CR or LF. With a CR LF pair the LF stays unread, which does no harm because
// both callers pass over characters they don't know.
void skip_line(Source& in) {
  for (int c = in.get(); c != kEof; c = in.get()) {
    if (c == '\r' || c == '\n') return;
  }
}

// The follow-up apply_number runs once the field holds its final value, for keys that affect
// another setting.
enum class Extra : uint8_t { kNone, kResolution, kBiosVideo, kLowForeground };
enum class Kind : uint8_t { kNumber, kViewer, kServiceCode };

struct KeyRule {
  const char* key;                        // compared exactly
  uint8_t ControlSettingsRecord::*field;  // nullptr for DEFAULTVIEWER and SERVICECODE
  Kind kind;
  uint8_t low, high;      // accepted range
  uint8_t replacement;    // stored for a value outside it
  // nullptr for RESOLUTION, whose warning has its own text in range_warning, and for the two text
  // keys, which never get there.
  const char* rangetext;  // as the warning names the range
  Extra extra;
};

using R = ControlSettingsRecord;
constexpr const char* k01Default0 = "0-1, (0=Default)";
constexpr const char* k01Default1 = "0-1, (1=Default)";

constexpr KeyRule kVideoKeys[] = {
    {"RESOLUTION", &R::RESOLUTION, Kind::kNumber, 0, 6, 0, nullptr, Extra::kResolution},
    {"POPUP", &R::POPUP, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
    // BIOSVIDEO accepts 0-2 although its warning names 0-1.
    {"BIOSVIDEO", &R::BIOSVIDEO, Kind::kNumber, 0, 2, 0, k01Default0, Extra::kBiosVideo},
    {"INTENSITYRESET", &R::INTENSITYRESET, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
    {"LOWINTENSITYBACKGROUND", &R::LOWINTENSITYBACKGROUND, Kind::kNumber, 0, 1, 0, k01Default0,
     Extra::kNone},
    {"LOWINTENSITYFOREGROUND", &R::LOWINTENSITYFOREGROUND, Kind::kNumber, 0, 1, 0, k01Default0,
     Extra::kLowForeground},
    {"VIDEOSETBACK", &R::VIDEOSETBACK, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
    {"VIDEOCACHE", &R::VIDEOCACHE, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
    {"NORAINBOW", &R::NORAINBOW, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
};
// PRIORITY starts at 1 here: /PRIORITY=0; draws the warning and stores 1, although the record
// itself starts with 0, which a file without this key leaves alone.
constexpr KeyRule kMemoryKeys[] = {
    {"PRIORITY", &R::PRIORITY, Kind::kNumber, 1, 2, 1, "1-2, (1=Default)", Extra::kNone},
    {"SECURITY", &R::SECURITY, Kind::kNumber, 0, 1, 1, k01Default1, Extra::kNone},
    {"LOWMEMORYBYPASS", &R::LOWMEMORYBYPASS, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
    {"OPTIMIZEMEMORY", &R::OPTIMIZEMEMORY, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
    {"32BITDISABLE", &R::BIT32DISABLE, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
};
constexpr KeyRule kSoundKeys[] = {
    {"SOUNDONERROR", &R::SOUNDONERROR, Kind::kNumber, 0, 1, 1, k01Default1, Extra::kNone},
    {"SOUNDONCOMPLETE", &R::SOUNDONCOMPLETE, Kind::kNumber, 0, 1, 1, k01Default1, Extra::kNone},
};
constexpr KeyRule kMouseKeys[] = {
    {"NOMOUSE", &R::NOMOUSE, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
};
constexpr KeyRule kTestingKeys[] = {
    {"NOCROSS", &R::NOCROSS, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
};
constexpr KeyRule kMiscKeys[] = {
    {"DEFAULTVIEWER", nullptr, Kind::kViewer, 0, 0, 0, nullptr, Extra::kNone},
    {"GREENMODE", &R::GREENMODE, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
    {"TYPEMATIC", &R::TYPEMATIC, Kind::kNumber, 0, 1, 0, k01Default0, Extra::kNone},
    {"SERVICECODE", nullptr, Kind::kServiceCode, 0, 0, 0, nullptr, Extra::kNone},
};

struct SectionRule {
  const char* name;         // compared exactly: case matters
  const char* messagename;  // as the "Extra switch" warning names it
  std::span<const KeyRule> keys;
};
const SectionRule kSections[] = {
    {"VIDEO", "VIDEO", kVideoKeys},
    {"MEMORY", "MEMORY", kMemoryKeys},
    {"SOUND", "SOUND", kSoundKeys},
    {"MOUSE", "MOUSE", kMouseKeys},
    {"GENERAL TESTING", "GENERAL TESTING", kTestingKeys},
    {"MISC", "MISC.", kMiscKeys},
};

// kEnd gives up the whole file, not just the section; kNextSection means the "[" of the next
// header has been put back for read_file.
enum class Outcome { kEnd, kNextSection };

bool file_exists(const char* path) {
  // The attribute word arrives in r.count. A directory or a volume label of that name doesn't
  // count as a file.
  auto r = pc::dos::get_attributes(path);
  return r.error == pc::dos::kOk &&
         (r.count & (pc::dos::kAttrDirectory | pc::dos::kAttrVolume)) == 0;
}

void range_warning(const KeyRule& rule, uint8_t value) {
  if (rule.extra == Extra::kResolution) {
    warning(
        "INI File Warning : The /RESOLUTION=n; n=value must be\nin the range of 0-6, "
        "(0=Default).\nYou have set /RESOLUTION=%hd, in %s.INI file.\nThe default value will "
        "be used.\nPlease enter -? for a full\nlist of control arguments.\n",
        short(value), kProgramName);
    return;
  }
  warning(
      "INI File Warning : The value of /%s= must be\nin the range %s.\nYou have set /%s=%hd, in "
      "%s.INI file.\nThe default value will be used.\nPlease enter -? for a full\nlist of "
      "control arguments.\n",
      rule.key, rule.rangetext, rule.key, short(value), kProgramName);
}

// Needs a rule with a field, so only kNumber rows may come here. Keys take effect in file order,
// and a repeated key overwrites the earlier value.
void apply_number(const KeyRule& rule, uint8_t value) {
  ControlSettingsRecord& s = ControlSettings;
  s.*rule.field = value;
  // The warning gets the value as read, before the replacement is stored. /POPUP=5; reports 5 and
  // leaves 0.
  if (value < rule.low || value > rule.high) {
    range_warning(rule, value);
    s.*rule.field = rule.replacement;
  }
  switch (rule.extra) {
    case Extra::kResolution:
      // Tested after the range check, so /RESOLUTION=9; is already 0 and can't conflict. The same
      // test stands under kBiosVideo because either key may come last: /BIOSVIDEO=1; then
      // /RESOLUTION=5; is caught here, the reverse order there. Both times the resolution gives
      // way.
      if (s.RESOLUTION > 3 && s.BIOSVIDEO != 0) {
        warning(
            "INI File Error : /RESOLUTION=%hd; and /BIOSVIDEO=x\ncan not coexist in the %s.INI "
            "file. Try changing\n/RESOLUTION=%hd to /RESOLUTION=3; or less, or remove\nthe "
            "/BIOSVIDEO argument from the %s.INI file.\nThe default value will be used for "
            "resolution.\n",
            short(s.RESOLUTION), kProgramName, short(s.RESOLUTION), kProgramName);
        // Cleared only after the warning, which still has to show the rejected number.
        s.RESOLUTION = 0;
      }
      break;
    case Extra::kBiosVideo:
      if (s.RESOLUTION > 3 && s.BIOSVIDEO != 0) {
        warning(
            "INI File Error : /RESOLUTION=%hd; and /BIOSVIDEO=x\ncan not coexist in the %s.INI "
            "file. Try changing\n/RESOLUTION=%hd to /RESOLUTION=3; or less, or remove\nthe "
            "/BIOSVIDEO argument from the %s.INI file,\nor set /BIOSVIDEO=0; in %s.INI.\nThe "
            "default value will be used for resolution.\n",
            short(s.RESOLUTION), kProgramName, short(s.RESOLUTION), kProgramName, kProgramName);
        s.RESOLUTION = 0;
      }
      // Tests the stored value, so a BIOSVIDEO replaced by 0 doesn't switch this on. An
      // /OPTIMIZEMEMORY= key later in the file still overrides it.
      if (s.BIOSVIDEO != 0) s.OPTIMIZEMEMORY = 1;
      break;
    case Extra::kLowForeground:
      if (s.LOWINTENSITYFOREGROUND == 1) s.LOWINTENSITYBACKGROUND = 1;
      break;
    case Extra::kNone:
      break;
  }
}

// Reads a value up to and including its ";". False when the file ends first.
// At most kValueBytes - 1 characters are kept; the rest up to the ";" is read
// and dropped.
bool read_value(Source& in, bool digits_only, char (&value)[kValueBytes], size_t& length) {
  length = 0;
  for (;;) {
    int c = in.get();
    if (c == kEof) return false;
    if (c == ';') break;
    // Drops everything but digits, line ends included: "1 0;" reads as 10, and a missing ";" makes
    // the value run on into the following lines up to the next one.
    if (digits_only && (c < '0' || c > '9')) continue;
    if (length < kValueBytes - 1) value[length++] = char(c);
  }
  value[length] = 0;
  return true;
}

// The service code: six visible characters, kept in upper case as the entry
// is. Anything else keeps the code the program had; the warning does not
// repeat the value.
void apply_service_code(const char* value, size_t length) {
  bool ok = length == size_t(kServiceCodeLength);
  // Visible means 21h to 7Eh. Bytes from 80h fail whether char is signed or not: as negative
  // numbers they miss the lower bound, otherwise the upper one.
  for (size_t i = 0; ok && i < length; ++i) ok = value[i] > ' ' && value[i] < 0x7F;
  if (!ok) {
    warning(
        "INI File Warning : The value of /SERVICECODE= must be\nsix characters without "
        "blanks.\nThe value in %s.INI file is not used.\nPlease enter -? for a full\nlist of "
        "control arguments.\n",
        kProgramName);
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    char c = value[i];
    ControlSettings.SERVICECODE[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  }
  ControlSettings.SERVICECODE[length] = 0;
}

// Reads the value of a known key. False when the reading of the file ends.
bool read_known(Source& in, const KeyRule& rule) {
  char value[kValueBytes] = {};
  size_t length = 0;
  if (!read_value(in, rule.kind == Kind::kNumber, value, length)) return false;
  if (rule.kind == Kind::kViewer) {
    // An empty value leaves both the path and its use flag as they were.
    if (length == 0) return true;
    ControlSettingsRecord& s = ControlSettings;
    // Clearing the field first supplies the closing NUL, since the copy below brings only the
    // characters.
    std::memset(s.DEFAULTVIEWER, 0, sizeof s.DEFAULTVIEWER);
    std::memcpy(s.DEFAULTVIEWER, value, length);
    s.DEFAULTVIEWERUSE = 1;
    // The warning says the viewer will be used, and so it is: the launcher
    // then reports the missing viewer when F4 or F7 needs it.
    if (!file_exists(s.DEFAULTVIEWER)) {
      warning(
          "INI File Warning : The file specifi"
          "cation of /DEFAULTVIEWER=\ndoes not exist, you "
          "have set /DEFAULTVIEWER=%s,\nin %s.INI file. This viewer will be used.\nPlease enter "
          "-? for a full list of control arguments.\n",
          s.DEFAULTVIEWER, kProgramName);
    }
    return true;
  }
  if (rule.kind == Kind::kServiceCode) {
    if (length != 0) apply_service_code(value, length);
    return true;
  }
  if (length == 0) return true;  // no digit: the field stays as it was
  uint32_t number = 0;           // the whole number, as a 32-bit conversion wraps it
  for (size_t i = 0; i < length; ++i) number = number * 10 + uint32_t(value[i] - '0');
  apply_number(rule, uint8_t(number));
  return true;
}

Outcome read_section(Source& in, const SectionRule& section) {
  for (;;) {
    int c = in.get();
    if (c == kEof) return Outcome::kEnd;
    if (c == '>') {
      skip_line(in);
      continue;
    }
    if (c == '[') {
      in.unget(c);
      return Outcome::kNextSection;
    }
    // Blanks, line ends and the leftover value of an unknown key are passed over here.
    if (c != '/') continue;
    char key[kMaxName + 1] = {};
    size_t length = 0;
    for (;;) {
      c = in.get();
      // A "/" or "[" before the "=" means a broken key, and reading of the whole file stops.
      // Settings already applied stay.
      if (c == kEof || c == '/' || c == '[') return Outcome::kEnd;
      if (c == '=') break;
      if (length == kMaxName) return Outcome::kEnd;
      // Blanks and line ends become part of the key, so "/POPUP =1;" doesn't match POPUP and draws
      // the "Extra switch" warning.
      key[length++] = char(c);
    }
    if (length == 0) return Outcome::kEnd;
    const KeyRule* rule = nullptr;
    for (const KeyRule& r : section.keys) {
      if (std::strcmp(r.key, key) == 0) rule = &r;
    }
    if (rule) {
      if (!read_known(in, *rule)) return Outcome::kEnd;
      continue;
    }
    warning(
        "INI File Warning : Extra switch specified:\n\n%s\n\nin the %s section of the "
        "initializing file.\nThe preceding line should be removed from the\n.INI file. Please "
        "enter -? for a full list of\ncontrol arguments.\n",
        key, section.messagename);
  }
}

void read_file(Source& in) {
  for (;;) {
    // The next section header.
    int c = in.get();
    if (c == kEof) return;
    if (c == '>') {
      skip_line(in);
      continue;
    }
    if (c != '[') continue;
    char name[kMaxName + 1] = {};
    size_t length = 0;
    for (;;) {
      c = in.get();
      // A header without its "]" ends the reading, as does an empty name or one over 80
      // characters.
      if (c == kEof || c == '[') return;
      if (c == ']') break;
      if (length == kMaxName) return;
      name[length++] = char(c);
    }
    if (length == 0) return;
    // A name that matches no row gives no warning: the outer loop runs over its contents to the
    // next "[". A section may appear more than once.
    for (const SectionRule& section : kSections) {
      if (std::strcmp(section.name, name) != 0) continue;
      if (read_section(in, section) == Outcome::kEnd) return;
      break;
    }
  }
}

}  // namespace

// Runs the same scanner over bytes in memory, so no settings file is opened; a /DEFAULTVIEWER=
// value still makes a DOS call to look for the viewer.
void readsettings_text(std::span<const uint8_t> bytes) {
  startup.settingsfilevalid = 1;
  Source in;
  in.memory = bytes;
  read_file(in);
}

void readsettings() {
  char path[kPathBytes * 2];
  std::snprintf(path, sizeof path, "%s%s.INI", paths.programdir, kProgramName);
  // The flag tells whether the file was found and opened, not whether its text was well formed: a
  // scan that stops early leaves it at 1.
  startup.settingsfilevalid = 1;
  if (!file_exists(path)) {
    startup.settingsfilevalid = 0;
    return;
  }
  auto opened = pc::dos::open(path, pc::dos::kOpenRead);
  if (opened.error != pc::dos::kOk) {
    startup.settingsfilevalid = 0;
    return;
  }
  Source in;
  in.file = true;
  in.handle = opened.handle;
  // Returns here however the scan ends, so the handle is closed in one place.
  read_file(in);
  (void)pc::dos::close(opened.handle);  // read only: nothing to commit
}

}  // namespace frame
