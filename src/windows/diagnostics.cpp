// Window diagnostics (WINDOWS): the windows stack display, the check for
// records left open, and the record dump of the event loop.
#include <cstdio>
#include <cstring>

#include "frame/settings.h"
#include "util/numfmt.h"
#include "util/prompts.h"
#include "windows/input.h"
#include "windows/record_access.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace windows {

// Shows the window system's internal state for debugging and deals with windows left open.
// recorddump prints one record and windowsstack tabulates the whole of WINS with the running
// counters. scan_for_open_windows compares the number of allocated records with
// windows_state.lastopen, asks what to do when it has changed, and can call windowsstack before
// asking again.
void recorddump(int index) {
  const WindowRecord& r = WINS[index];
  printxy(0, 0, 0x0F, "COMMENT   : %s", location(r));
  const struct {
    const char* label;
    unsigned value;
  } rows[] = {{"left      : %-7u", r.left},       {"top       : %-7u", r.top},
              {"right     : %-7u", r.right},      {"bottom    : %-7u", r.bottom},
              {"titlelen  : %-7u", r.titlelen},   {"linecount : %-7u", r.linecount},
              {"longestlen: %-7u", r.longestlen}, {"indslen   : %-7u", r.indslen},
              {"indblen   : %-7u", r.indblen},    {"pblen     : %-7u", r.pblen},
              {"tblen     : %-7u", r.tblen},      {"eblen     : %-7u", r.eblen},
              {"nbuttons  : %-7u", r.nbuttons},   {"bpad      : %-7u", r.bpad},
              {"by        : %-7u", r.by},         {"BBUFF len.: %-7u", r.bbufflen}};
  int row = 1;
  for (const auto& x : rows) printxy(0, row++, 0x0F, x.label, x.value);
  // Both button loops stop at videoinfo.rows, so a record with many buttons loses its last entries
  // instead of running off the screen.
  for (int j = 0; j < r.nbuttons && row <= screen.videoinfo.rows; ++j)
    printxy(0, row++, 0x0F, "bx[%-2u]    : %-7u", unsigned(j), unsigned(get16(r.bx, j)));
  for (int j = 0; j < r.nbuttons && row <= screen.videoinfo.rows; ++j) {
    const char* label = text(r.B1BUFF[j]);
    uint8_t hot = get8(r.HLC, j);
    // A hotkey index beyond the label, as for a button without a hotkey, prints a blank.
    char c = hot < std::strlen(label) ? label[hot] : ' ';
    printxy(0, row++, 0x0F, "B%-2u       : %-7c", unsigned(j + 1), c);
  }
  if (row <= screen.videoinfo.rows)
    printxy(0, row, 0x0F, "Mouse(X:Y): %-3u:%-3u", unsigned(mouse.column), unsigned(mouse.row));
}

void windowsstack() {
  clearscreen(0x0F);
  plotxy(0, 0, 0x0E,
         "Windows Stack                   AWHN  BWHN  EWHN  MSTAT  BYTES SSS AAA TTT     ");
  char line[80];
  std::memset(line, '=', 79);
  line[79] = 0;
  plotxy(0, 1, 0x0E, line);
  for (int i = 0; i < kWindowStack; ++i) {
    int row = 2 + i;
    printxy(0, row, 0x0F, "%-2hd-", short(i));
    WindowRecord& r = WINS[i];
    // A free slot shows just its number, because its handles and texts are not in use.
    if (!r.allocated) continue;
    char name[33] = {};
    // At most 28 characters go into a zeroed buffer of 33, so the name stays terminated and ends
    // at column 30, before the handles at 32.
    std::strncpy(name, text(r.module), 28);
    plotxy(3, row, 0x0B, name);
    printxy(32, row, 0x02, "%04X", r.AWINHANDLE);
    printxy(38, row, 0x02, "%04X", r.BWINHANDLE);
    printxy(44, row, 0x02, "%04X", r.EWINHANDLE);
    bool fail = nodesizetest(i, 0, "windowsstack", location(r)) != 0;
    plotxy(50, row, fail ? 0x04 : 0x02, fail ? "FAIL" : "GOOD");
    char number[util::kCommaBufferBytes];
    printxy(57, row, 0x0E, "%-5s", util::commafmt(r.bytesused, number));
    // Each letter group has one column per handle, in the order AWHN, BWHN, EWHN: secure at 63 to
    // 65, written at 67 to 69, server at 71 to 73. A zero handle is not passed to the wm calls and
    // shows L, N and a dash.
    const VmHandle handles[3] = {r.AWINHANDLE, r.BWINHANDLE, r.EWINHANDLE};
    for (int k = 0; k < 3; ++k) {
      VmHandle h = handles[k];
      plotxy(63 + k, row, 0x0E, h && wm::vm_issecure(h) ? "H" : "L");
      plotxy(67 + k, row, 0x0E, h && wm::vm_haswritten(h) ? "Y" : "N");
      const char* server = "-";
      if (h) {
        switch (wm::vm_servertype(h)) {
          case 0:
            server = "X";
            break;
          case 1:
            server = "D";
            break;
          case 2:
            server = "L";
            break;
          default:
            server = "-";
            break;
        }
      }
      plotxy(71 + k, row, 0x0E, server);
    }
  }
  char number[util::kCommaBufferBytes];
  // The totals start at fixed row 14 and the slots at row 2, so more than 12 slots would run into
  // them.
  printxy(0, 14, 0x0F, "Allocated: %s", util::commafmt(W.Alloc, number));
  printxy(0, 15, 0x0F, "Accessed : %s", util::commafmt(W.Acces, number));
  printxy(0, 16, 0x0F, "Scanned  : %s", util::commafmt(W.Scand, number));
  printxy(0, 17, 0x0F, "Freed    : %s", util::commafmt(W.Freed, number));
  printxy(0, 18, 0x0F, "Set      : %s", util::commafmt(W.set, number));
  // Cutting to 16 bits keeps the difference right when the counter has wrapped: 3 allocated less
  // 65534 freed gives 5.
  printxy(0, 19, 0x0F, "Open     : %s", util::commafmt(uint16_t(W.Alloc - W.Freed), number));
  util::presskey(0, screen.videoinfo.rows, 0x0E, "return to previous window");
}

namespace {

int count_open() {
  int n = 0;
  for (const auto& r : WINS) n += r.allocated ? 1 : 0;
  return n;
}

}  // namespace

void scan_for_open_windows() {
  for (;;) {
    // Counted before ini_wins takes a record for the question window, which would otherwise count
    // itself.
    int open = count_open();
    if (open == windows_state.lastopen) return;
    // Stored before asking, so answering No with 2 open stays quiet on later calls until the count
    // differs from 2.
    windows_state.lastopen = uint8_t(open);
    if (open == 0) return;
    const char* location_ = "WINDOWS::scan_for_open_windows";
    int w = ini_wins(location_);
    win(w, " Yes\x7f@01 No \x7f@01Exit\x7f@00View\x7f@00", 0x4F, 1,
        "Error (Internal Application Failure)",
        "There %s %hd open %s, on the windows stack.\x7f"
        "At this point there should be no open windows.\x7fYou can try and close them and "
        "continue,\x7f"
        "although your system may be corrupted, or\x7fthis application may not be operating "
        "properly!\x7f\x7f"
        "You will not be prompted to close the open\x7fwindows again, unless more windows are "
        "not\x7f"
        "properly terminated.\x7f\x7f"
        "Do you want to try and close the open windows?\x7f@4e",
        open == 1 ? "is" : "are", short(open), open == 1 ? "window" : "windows");
    // Buttons number from 1 in label order: Yes 1, No 2, Exit 3, View 4. The choice is copied
    // before free_wins gives the record up.
    int choice = WINS[w].choice;
    if (choice == 1) {
      free_wins(w);
      for (int i = 0; i < kWindowStack; ++i) {
        if (WINS[i].allocated) free_wins(i);
      }
      // Taken while no window of this function is open, so the report counts just those that could
      // not be closed.
      int now = count_open();
      w = ini_wins(location_);
      win(w, " Ok \x7f@01", 0x9F, 1, "Reporting",
          "There %s now %hd open %s, on the windows stack.\x7f", now == 1 ? "is" : "are",
          short(now), now == 1 ? "window" : "windows");
      free_wins(w);
      windows_state.lastopen = uint8_t(count_open());
      return;
    }
    if (choice == 3) exit_program(2);
    free_wins(w);
    if (choice == 4) {
      // Clearing lastopen makes the next pass see a change; without it the loop would return after
      // the stack display instead of asking again.
      windows_state.lastopen = 0;
      windowsstack();
      continue;
    }
    return;
  }
}

}  // namespace windows
