// The question window, the key-wait line, the progress bar window and the
// speaker tone (MISC).
#include "util/prompts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/settings.h"
#include "pc/clock.h"
#include "pc/port.h"
#include "util/numfmt.h"
#include "windows/input.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace util {

namespace {

constexpr uint8_t kTrackChar = 0xC4;
constexpr int kTrackLength = 49;
constexpr const char kTicks[] =
    "\xC2\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xC2\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9"
    "\xF9\xC2\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xC2\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9"
    "\xF9\xF9\xC2 ";
constexpr const char kScale[] = "0%         25%         50%         75%        100%";
constexpr struct {
  int column;
  int percent;
  const char* label;
} kLabels[] = {{2, 0, "0%"}, {13, 25, "25%"}, {25, 50, "50%"}, {37, 75, "75%"}, {48, 100, "100%"}};

// One progress bar at a time. The window is open while window is 0 or more; percentageupdate opens
// it in mode 1, redraws it in between and closes it in mode 2.
struct ProgressState {
  int window = -1;  // the record kept between calls
  double kept = 0.0;
  int quarter = 0;  // debug level 8: the quarter being timed
  uint64_t mark_ms = 0;
  uint64_t start_ms = 0;
  double times[4] = {};
};
ProgressState progress;

// Redraws the first count columns of the track, which also wipes the marker left there by an
// earlier call. count must lie between 0 and kTrackLength, given the size of line.
void track(int left, int top, uint8_t attr, int count) {
  char line[kTrackLength + 2];
  std::memset(line, kTrackChar, size_t(count));
  line[count] = 0;
  if (count > 0) windows::plotxy(left + 2, top + 2, attr, line);
}

void marker(int x, int y) {
  windows::plotxy(x, y, 0x9E, "\x19");
}

// Checks once without waiting. A mouse press is cleared when it is reported, so the next poll does
// not see it again.
bool poll_any() {
  if (windows::getkey() != 0) return true;
  if (windows::mouse.present && windows::mouse.anypress) {
    windows::clearmouseflags();
    return true;
  }
  return false;
}

}  // namespace

bool prompt_question(const char* text) {
  int w = windows::ini_wins("MISC::prompt_question");
  // Leaving the question with Esc answers No, whichever button is highlighted.
  windows::WINS[w].escbutton = 2;
  w = windows::win(w, "Yes\x7f@00 No\x7f@01", 0x9E, 1, "Query", "%s\x7f", text ? text : "");
  // The choice has to be read before free_wins gives the record back.
  bool yes = windows::WINS[w].choice == 1;
  windows::free_wins(w);
  return yes;
}

void presskey(int column, int row, uint8_t foreground, const char* action) {
  // Keeps the background of the cell already on the screen and takes only the colour from the
  // caller: cell 1Fh with foreground 0Eh gives 1Eh, and E1h as the swapped blink attribute.
  uint8_t attr = uint8_t((windows::readcell(column, row).attr & 0xF0) | (foreground & 0x0F));
  uint8_t swapped = uint8_t((attr << 4) | (attr >> 4));
  char message[200];
  snprintf(message, sizeof message, "Press any key%s to %s . . .",
           windows::mouse.present ? " or mouse button" : "", action ? action : "");
  int width = windows::screen.videoinfo.cols - 1 - column;
  if (width < 1) width = 1;
  char field[140];
  if (width > int(sizeof field) - 1) width = int(sizeof field) - 1;
  util::centretext(message, field, width);
  windows::mouseshow();
  // Drops an earlier mouse press, which would otherwise end the wait at once.
  windows::clearmouseflags();
  windows::plotxy(column, row, attr, field);
  for (;;) {
    // No blinking here: the line stays as drawn and input is polled every 10 ms, against every 500
    // ms in the blinking branch.
    if (frame::ControlSettings.GREENMODE) {
      if (poll_any()) return;
      pc::clock::delay_ms(10);
      continue;
    }
    windows::plotxy(column, row, attr, field);
    pc::clock::delay_ms(500);
    if (poll_any()) break;
    windows::plotxy(column, row, swapped, field);
    pc::clock::delay_ms(500);
    if (poll_any()) break;
  }
  windows::plotxy(column, row, attr, field);
}

double percentageupdate(uint32_t done, uint32_t total, int mode, const char* title) {
  using windows::WINS;
  // Up to 3% past the total is tolerated. Beyond that the call draws nothing, but mode 2 must
  // still release the window. With total 0, a done of 1 or more ends here, so the division below
  // sees only 0 of 0.
  if (double(done) > double(total) * 1.03) {
    if (mode == 2 && progress.window >= 0) {
      windows::free_wins(progress.window);
      progress.window = -1;
    }
    return 0.0;
  }
  if (mode == 1) {
    if (progress.window >= 0) windows::free_wins(progress.window);
    int w = windows::ini_wins("MISC::percentageupdate");
    uint16_t saved = windows::windows_state.centrey;
    // Six rows below the last frame, kept on the screen with its shadow.
    int centre = windows::screen.boxstate.Bottom + 6;
    int limit = windows::screen.videoinfo.rows - 4;
    if (centre > limit) centre = limit;
    if (centre < 3) centre = 3;
    // centrey is shared by all windows, so it is changed just for this win call and put back after
    // it. With 25 rows the limit is 21: a last frame ending at row 18 gives 24, cut to 21.
    windows::windows_state.centrey = uint16_t(centre);
    WINS[w].overscreen = 1;
    char spaces[55];
    std::memset(spaces, ' ', 54);
    spaces[54] = 0;
    w = windows::win(w, nullptr, 0x9F, 0, title, "%s\x7f%s\x7f%s\x7f", spaces, spaces, spaces);
    windows::windows_state.centrey = saved;
    progress.window = w;
    int left = WINS[w].left, top = WINS[w].top;
    char line[kTrackLength + 2];
    std::memset(line, kTrackChar, kTrackLength);
    line[kTrackLength] = ' ';
    line[kTrackLength + 1] = 0;
    windows::plotxy(left + 2, top + 2, 0x97, line);
    marker(left + 2, top + 2);
    windows::plotxy(left + 2, top + 3, 0x9F, kTicks);
    windows::plotxy(left + 2, top + 4, 0x97, kScale);
    progress.kept = 0.0;
    progress.quarter = 0;
    for (auto& t : progress.times) t = 0.0;
    progress.start_ms = progress.mark_ms = pc::clock::now_ms();
    return 0.0;
  }
  if (progress.window < 0) return 0.0;
  int left = WINS[progress.window].left, top = WINS[progress.window].top;
  double fraction = total == 0 ? 0.0 : double(done) / double(total);
  if (mode == 2) {
    track(left, top, 0x9F, kTrackLength);
    // The last of the 49 track columns, as the track starts at left + 2.
    marker(left + 50, top + 2);
    windows::free_wins(progress.window);
    progress.window = -1;
    return fraction;
  }
  if (done < 2) progress.kept = 0.0;
  if (std::trunc(fraction * 100.0) == std::trunc(progress.kept * 100.0)) return fraction;
  progress.kept = std::trunc(fraction);
  // The tolerated overshoot must not show as 102%.
  double percent = std::min(100.0, fraction * 100.0);
  windows::printxy(left + 53, top + 2, 0x9F, "%3.0f%%", percent);
  // Half done gives trunc(24.5) = 24 filled columns, with the marker on the column after them. The
  // marker is left out at 0 and 49.
  int filled = int(std::trunc(fraction * kTrackLength));
  if (filled > kTrackLength) filled = kTrackLength;
  track(left, top, 0x9F, filled);
  if (filled > 0 && filled < kTrackLength) marker(left + 2 + filled, top + 2);
  for (const auto& l : kLabels) {
    bool reached = l.percent == 0 ? percent > 0 : percent >= l.percent;
    // Overprints the same label of kScale in a brighter attribute; the columns must match the
    // spacing of that string.
    if (reached) windows::plotxy(left + l.column, top + 4, 0x9E, l.label);
  }
  if (frame::ControlSettings.debuglevel == 8) {
    int quarter = std::min(3, int(percent / 25.0));
    uint64_t now = pc::clock::now_ms();
    static constexpr int kColumns[4] = {2, 13, 25, 37};
    // Several quarters may pass in one call. From 20% to 80%, the first gets all the time since
    // the mark and the next two get 0, because the mark moves to now.
    while (progress.quarter < quarter) {
      progress.times[progress.quarter] = double(now - progress.mark_ms) / 1000.0;
      windows::printxy(left + kColumns[progress.quarter], top + 5, 0x9E, "%-2.2f",
                       progress.times[progress.quarter]);
      progress.mark_ms = now;
      ++progress.quarter;
    }
    // The fourth quarter has no successor to close it, so it is timed on reaching 100%, together
    // with the total since mode 1.
    if (percent >= 100.0) {
      progress.times[3] = double(now - progress.mark_ms) / 1000.0;
      windows::printxy(left + 37, top + 5, 0x9E, "%-2.2f", progress.times[3]);
      windows::printxy(left + 48, top + 5, 0x9B, "%-3.2f",
                       double(now - progress.start_ms) / 1000.0);
    }
  }
  return fraction;
}

// Blocks for the whole duration. Frequency 0 is a silent pause, which also avoids the division by
// zero.
void tone(unsigned frequency_hz, unsigned duration_ms) {
  if (frequency_hz == 0) {
    pc::clock::delay_ms(duration_ms);
    return;
  }
  uint16_t divisor = uint16_t(1193180u / frequency_hz);
  // Timer channel 2 as a square wave, loaded low byte first: 1000 Hz gives 1193 = 04A9h, sent as
  // A9h, then 04h.
  pc::port::out8(0x43, 0xB6);
  pc::port::out8(0x42, uint8_t(divisor & 0xFF));
  pc::port::out8(0x42, uint8_t(divisor >> 8));
  // Bits 0 and 1 connect the timer to the speaker. The other bits of port 61h serve other
  // hardware, so they are read and written back unchanged.
  pc::port::out8(0x61, uint8_t(pc::port::in8(0x61) | 0x03));
  pc::clock::delay_ms(duration_ms);
  pc::port::out8(0x61, uint8_t(pc::port::in8(0x61) & 0xFC));
}

void reset_prompts() {
  // Forgets the window number without calling free_wins, so the next mode 1 call finds nothing to
  // release.
  progress = ProgressState{};
}

}  // namespace util
