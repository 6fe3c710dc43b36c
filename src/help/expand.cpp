// The executable rebuild (module LZD): when the program runs from its
// compressed form LZ77.OVL, the whole file is copied to <name>.EXE in the
// program's directory. Started from the service menu.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/settings.h"
#include "frame/startup.h"
#include "frame/system_probe.h"
#include "help/lz.h"
#include "memory/blocktable.h"
#include "pc/dos/dos.h"
#include "util/prompts.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace help {

// expandedname is written near the end of expandexeorsh, once the output has closed without error;
// a refused or failed run leaves it as it was.
ExpandState expandstate;

namespace {

constexpr const char* kOk = "  Ok  \x7f@02";
constexpr const char* kYesNo = "Yes\x7f@00No \x7f@00";
// Counts the terminating zero, so the longest path that fits has 79 characters.
constexpr uint32_t kNameBytes = 80;
constexpr uint32_t kTransferBytes = 4096;

// The argument may stay null only when the format has no %s, since it is handed on to the window's
// formatter either way.
void error_window(int w, const char* format, const char* argument = nullptr) {
  windows::WINS[w].playtones = 1;
  windows::WINS[w].typewriter = 1;
  windows::win(w, kOk, 0x4F, 1, "Error", format, argument);
}

// The answer is read back from the window record after win returns. Choice 1 is the first button
// of kYesNo, "Yes"; any other value counts as a refusal.
bool yes(int w, uint8_t attr, const char* title, const char* format, const char* argument) {
  windows::win(w, kYesNo, attr, 1, title, format, argument);
  return windows::WINS[w].choice == 1;
}

// What one run holds and stop must give back. The defaults mark what is not yet acquired: a
// negative block handle is skipped, and so is the output while outputopen is false. The input has
// no such mark, so stop may be called only once the program file has been opened.
struct Copy {
  int w = 0;
  uint16_t input = 0, output = 0;
  bool outputopen = false;
  memory::BlockHandle name = memory::kNoBlock;
  memory::BlockHandle transfer = memory::kNoBlock;
};

// The way out after a window told what failed: the program file was only
// read, and a half-written copy goes whatever its close says.
int stop(Copy& c, bool remove_output) {
  (void)pc::dos::close(c.input);
  // The flag is false before create has succeeded and again from the final close on, so the output
  // handle is not closed a second time.
  if (c.outputopen) (void)pc::dos::close(c.output);
  // The file name is read out of the name block, so the removal has to come before that block is
  // freed. Callers pass true only from the copy loop, when the block already holds the name.
  if (remove_output)
    (void)pc::dos::remove(reinterpret_cast<const char*>(memory::blockbytes(c.name).data()));
  if (c.name >= 0) memory::freeblock(c.name);
  if (c.transfer >= 0) memory::freeblock(c.transfer);
  windows::free_wins(c.w);
  return 1;
}

// Low byte first, whatever the host's byte order: the bytes 34h 12h give 1234h.
uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

}  // namespace

// Returns 0 when the copy is complete and 1 on a refusal or failure. The bytes are copied
// unchanged. Until the program file is open, an exit only frees the window record; after that,
// failures and refusals leave through stop.
int expandexeorsh() {
  Copy c;
  c.w = windows::ini_wins("LZD::expandexeorsh");
  windows::helptopic = 63;
  const char* programpath = frame::paths.programpath;

  const char* slash = std::strrchr(programpath, '\\');
  if (!slash) {
    error_window(c.w, "Unable to locate main program.\x7f%s\x7f@4e", programpath);
    windows::free_wins(c.w);
    return 1;
  }
  // The comparison is case-sensitive and covers the eight characters right after the last
  // backslash.
  if (std::strncmp(slash + 1, "LZ77.OVL", 8) != 0) {
    error_window(c.w,
                 "To expand the executable the main program\x7f@4e"
                 "must be in it's compressed format.\x7f@4e"
                 "(LZ77.OVL)\x7f@4e");
    windows::free_wins(c.w);
    return 1;
  }
  bool confirmed = frame::profile.windowspresent
                       ? yes(c.w, 0x4F, "Inquiry",
                             "You are about to expand the executable.\x7f@4e\x7f"
                             "Do you want to continue?\x7f@4b",
                             nullptr)
                       : yes(c.w, 0x9F, "Inquiry",
                             "By expanding the executable you will be replacing this\x7f@9e"
                             "executable file with a modified version of itself.\x7f@9e"
                             "You will not be able to recompress it.\x7f@9e\x7f"
                             "Are you sure you want to do this?\x7f@9b",
                             nullptr);
  if (!confirmed) {
    windows::free_wins(c.w);
    return 1;
  }

  auto in = pc::dos::open(programpath, pc::dos::kOpenRead);
  if (in.error != pc::dos::kOk) {
    error_window(c.w, "Unable to open main program.\x7f");
    windows::free_wins(c.w);
    return 1;
  }
  c.input = in.handle;
  c.name = memory::allocblockzeroed(kNameBytes, 1);
  if (c.name < 0) {
    error_window(c.w, "Unable to allocate a temporary cache. (Names)\x7f");
    return stop(c, false);
  }
  c.transfer = memory::allocblockzeroed(kTransferBytes, 1);
  if (c.transfer < 0) {
    error_window(c.w, "Unable to allocate a temporary cache. (Transfer Buffer)\x7f");
    return stop(c, false);
  }

  // The sizes: the whole file, the help image recorded in its last two bytes,
  // and the load image of its MZ header.
  // A seek or read that fails here would size the copy from zeros: the
  // program file cannot be read, and nothing is written.
  auto end = pc::dos::seek(c.input, 0, pc::dos::kSeekEnd);
  // The length is kept in 32 bits, so a larger position is treated as a read failure instead of
  // being cut.
  bool read_ok = end.error == pc::dos::kOk && end.position <= 0xFFFFFFFFull;
  uint32_t length = read_ok ? uint32_t(end.position) : 0;
  uint8_t tail[2] = {};
  // A file shorter than two bytes leaves tail at zero, which gives a help size of 0.
  if (read_ok && length >= 2) {
    read_ok = pc::dos::seek(c.input, int64_t(length) - 2, pc::dos::kSeekSet).error ==
              pc::dos::kOk;
    auto r = pc::dos::read(c.input, std::span<uint8_t>(tail, 2));
    read_ok = read_ok && r.error == pc::dos::kOk && r.count == 2;
  }
  uint8_t mz[6] = {};
  if (read_ok) {
    read_ok = pc::dos::seek(c.input, 0, pc::dos::kSeekSet).error == pc::dos::kOk;
    auto r = pc::dos::read(c.input, std::span<uint8_t>(mz, 6));
    // A file shorter than the six header bytes must deliver exactly its own length; the bytes it
    // lacks stay zero.
    read_ok = read_ok && r.error == pc::dos::kOk && r.count == std::min<uint32_t>(length, 6);
    // The copy loop reads on from the current position without seeking, so without this rewind the
    // copy would begin after the header bytes just read.
    read_ok = read_ok && pc::dos::seek(c.input, 0, pc::dos::kSeekSet).error == pc::dos::kOk;
  }
  if (!read_ok) {
    error_window(c.w, "File creation error.\x7f@4b\x7fUnable to read from file:\x7f%s\x7f@4e",
                 programpath);
    return stop(c, false);
  }
  uint32_t helpsize = le16(tail);
  uint32_t pages = le16(mz + 4), lastpage = le16(mz + 2);
  // The header counts 512-byte pages including the last, partly used one: 3 pages with 100 bytes
  // in the last give 2 * 512 + 100 = 1124. The test for zero pages keeps the unsigned subtraction
  // from wrapping.
  uint32_t loadsize = pages > 0 ? (pages - 1) * 512 + lastpage : lastpage;
  // What remains between load image and help image: 5000 - 1124 - 3000 = 876. Sizes that exceed
  // the file give 0 instead of wrapping. These figures serve only the debug window; the copy goes
  // by length.
  uint32_t overlaysize = length > loadsize + helpsize ? length - loadsize - helpsize : 0;
  if (frame::ControlSettings.debuglevel == 5) {
    windows::win(c.w, kOk, 0x9F, 1, "Debug-5",
                 "Load image size   : %-6lu\x7f"
                 "Code image size   : %-6lu\x7f"
                 "Overlay image size: %-6lu\x7f"
                 "Help image size   : %-6lu\x7f",
                 (unsigned long)loadsize, (unsigned long)length, (unsigned long)overlaysize,
                 (unsigned long)helpsize);
  }

  // The name lives in its block; the windows work from a copy, because a
  // window may move the blocks of the table.
  char newname[kNameBytes];
  // Large enough for the longest directory, name and extension together, so the length test below
  // sees the whole path and not a truncated one.
  char full[2 * frame::kPathBytes];
  std::snprintf(full, sizeof full, "%s%s.EXE", frame::paths.programdir, frame::paths.name);
  if (std::strlen(full) >= kNameBytes) {
    error_window(c.w, "Unable to open file:\x7f%s\x7f@4e", full);
    return stop(c, false);
  }
  std::memcpy(newname, full, std::strlen(full) + 1);
  // stop finds the name here if the copy has to be removed.
  std::memcpy(memory::blockbytes(c.name).data(), newname, std::strlen(newname) + 1);
  if (frame::ControlSettings.debuglevel == 5) {
    windows::win(c.w, kYesNo, 0x9F, 1, "Debug-5",
                 "Main name : %-40s\x7f@9e"
                 "Main path : %-40s\x7f@9e"
                 "New name  : %-40s\x7f@9e\x7f"
                 "Continue?\x7f",
                 programpath, frame::paths.programdir, newname);
    if (windows::WINS[c.w].choice != 1) return stop(c, false);
  }
  // An error from get_attributes is taken to mean that no such file exists. Any answer but Yes
  // leaves before create, so the existing file stays untouched.
  if (!frame::profile.windowspresent && pc::dos::get_attributes(newname).error == pc::dos::kOk) {
    windows::WINS[c.w].playtones = 1;
    windows::WINS[c.w].typewriter = 1;
    if (!yes(c.w, 0x4F, "Inquiry",
             "The file:\x7f%s\x7f@4e\x7f"
             "allready exists.\x7f\x7f"
             "Do you want it overwritten?\x7f@4b",
             newname))
      return stop(c, false);
  }
  auto out = pc::dos::create(newname, 0);
  if (out.error != pc::dos::kOk) {
    error_window(c.w, "Unable to open file:\x7f%s\x7f@4e", newname);
    return stop(c, false);
  }
  c.output = out.handle;
  c.outputopen = true;

  // The message in the upper half of the screen, its title as a title bar.
  uint16_t centrey = windows::windows_state.centrey;
  // centrey is shared by the windows, so it is halved for this one only: 12 becomes 6. It must be
  // put back below, or later windows would also sit too high.
  windows::windows_state.centrey = uint16_t(centrey / 2);
  windows::WINS[c.w].centretitle = 1;
  windows::win(c.w, nullptr, 0x2F, 1, "SFXEXE", "Building a new executable.\x7f--> ( %s )\x7f",
               newname);
  windows::windows_state.centrey = centrey;
  windows::WINS[c.w].centretitle = 0;

  // The third argument is 1 on this opening call, 0 after each piece and 2 at the end. Both
  // failure paths of the loop also make the closing call before they open their error window.
  util::percentageupdate(0, length, 1, "Current Queue");
  uint32_t copied = 0;
  while (copied < length) {
    // The last piece is the remainder: 10000 bytes go as 4096, 4096 and 1808.
    uint32_t piece = length - copied < kTransferBytes ? length - copied : kTransferBytes;
    // The span is fetched anew for each piece, so it does not outlive a move of the blocks.
    auto buffer = memory::blockbytes(c.transfer).first(piece);
    auto r = pc::dos::read(c.input, buffer);
    // A piece never reaches past the measured length, so a short count means failure, not the end
    // of the file.
    if (r.error != pc::dos::kOk || r.count != piece) {
      util::percentageupdate(copied, length, 2, nullptr);
      error_window(c.w, "File creation error.\x7f@4b\x7fUnable to read from file:\x7f%s\x7f@4e",
                   programpath);
      return stop(c, true);
    }
    auto w = pc::dos::write(c.output, buffer);
    // DOS reports a full disk as a short count without an error, hence the test of both.
    if (w.error != pc::dos::kOk || w.count != piece) {
      util::percentageupdate(copied, length, 2, nullptr);
      error_window(c.w,
                   piece == kTransferBytes
                       ? "File creation error.\x7f@4b\x7fUnable to write to file:%s\x7f@4e"
                       : "File creation error.\x7f@4b\x7fUnable to write to file:\x7f%s\x7f@4e",
                   newname);
      return stop(c, true);
    }
    copied += piece;
    util::percentageupdate(copied, length, 0, nullptr);
  }
  util::percentageupdate(length, length, 2, nullptr);

  (void)pc::dos::close(c.input);  // read only
  // Cleared before the result of the close is known, so that stop does not close the handle again
  // if it fails.
  c.outputopen = false;
  // The close commits the copy: a copy that did not all reach the drive is
  // removed and the user told, not reported as the new executable.
  if (pc::dos::close(c.output) != pc::dos::kOk) {
    error_window(c.w, "File creation error.\x7f@4b\x7fUnable to write to file:\x7f%s\x7f@4e",
                 newname);
    (void)pc::dos::remove(newname);  // the window said the copy failed
    return stop(c, false);
  }
  std::snprintf(expandstate.expandedname, sizeof expandstate.expandedname, "%s", newname);
  windows::win(c.w, kOk, 0x9F, 1, "SFXEXE", "The executable file was modified.\x7f\x7f%s.\x7f@9e",
               expandstate.expandedname);
  // Success does its own clean-up instead of calling stop, since both files are closed by now and
  // the copy must remain.
  memory::freeblock(c.name);
  memory::freeblock(c.transfer);
  windows::free_wins(c.w);
  return 0;
}

}  // namespace help
