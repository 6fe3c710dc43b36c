// The ncursesw front end: the page drawn on the alternate screen with the
// CP437 glyphs and the 16 PC colours, xterm mouse reports with motion, keys
// decoded to BIOS codes, and every way out putting the terminal back. With
// standard output redirected to a file, a console-only twin sends DOS console
// output there instead (the program's redirect test then sees its screen
// unchanged, as on a PC).
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/dos/drive_table.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/mouse.h"
#include "pc/speaker.h"
#include "pc/term/colours.h"
#include "pc/term/cp437.h"
#include "pc/term/frontend.h"
#include "pc/term/frontend_impl.h"
#include "pc/term/idle_wait.h"
#include "pc/term/input_decoder.h"
#include "pc/term/input_reader.h"
#include "pc/term/screen_text.h"
#include "pc/term/signals.h"
#include "pc/video/page_watch.h"
#include "pc/video/video.h"

// Curses last: its macros would clash with the headers above.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
// The curses shorthands clash with standard names; the w-forms are used instead.
#undef erase
#undef clear
#undef move
#undef refresh
#undef timeout
#undef scroll

namespace pc::term {
namespace {

constexpr uint64_t kRenderEveryUs = 20000;  // at most 50 frames a second while busy
constexpr uint64_t kBellEveryMs = 300;

// Any-event mouse tracking with SGR coordinates (and the older forms for
// terminals that lack them).
constexpr char kMouseOn[] = "\033[?1000h\033[?1002h\033[?1003h\033[?1006h";
constexpr char kMouseOff[] = "\033[?1006l\033[?1003l\033[?1002l\033[?1000l";
// Alt+letter as Esc and the letter (xterm would otherwise set the eighth bit);
// the user's own setting is saved first and put back at the end.
constexpr char kMetaEscOn[] = "\033[?1036s\033[?1039s\033[?1036h\033[?1039h";
constexpr char kMetaEscOff[] = "\033[?1039r\033[?1036r";

// ---- console output after the screen is gone --------------------------------

void stdout_sink(const char* bytes, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    uint8_t b = uint8_t(bytes[i]);
    if (b == '\r' || b == '\n' || b == '\b' || b == '\t' || b == 0x07)
      text += char(b);
    else
      append_utf8(text, kCp437[b]);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// ---- the terminal writer ---------------------------------------------------

// Copies changed cells of the page to the terminal (ncurses then sends only
// what differs), with the BIOS cursor and the driver's mouse pointer.
class TerminalWriter {
 public:
  void init() {
    colours_ = 0;
    // NO_COLOR: the terminal keeps its own colours; renditions stand for
    // the few colours that carry meaning (style_without_colour).
    no_colour_ = no_colour_asked(std::getenv("NO_COLOR"));
    if (!no_colour_ && has_colors() && start_color() == OK) colours_ = COLORS;
  }

  void invalidate() {
    watch_.invalidate();
    need_erase_ = true;
  }

  void render() {
    const int page_cols = video::cols(), page_rows = video::rows();
    if (COLS < page_cols || LINES < page_rows) {
      show_too_small(page_cols, page_rows);
      return;
    }
    if (too_small_) {
      too_small_ = false;
      invalidate();
    }
    if (page_cols != last_cols_ || page_rows != last_rows_) {
      last_cols_ = page_cols;
      last_rows_ = page_rows;
      invalidate();
    }
    if (need_erase_) {
      werase(stdscr);
      need_erase_ = false;
    }
    bool pointer = mouse::cursor_shown();
    int pc = pointer ? mouse::pointer_col() : -1, pr = pointer ? mouse::pointer_row() : -1;
    bool changed = watch_.collect();
    bool moved = pc != pointer_col_ || pr != pointer_row_;
    bool cursor_changed = false;
    int cx = 0, cy = 0;
    video::get_cursor(cx, cy);
    bool visible = video::cursor_visible() && cx < page_cols && cy < page_rows;
    if (visible != cursor_visible_ || cx != cursor_col_ || cy != cursor_row_) cursor_changed = true;
    if (!changed && !moved && !cursor_changed) return;
    auto page = video::page_bytes();
    const bool blink = video::blink_enabled();
    for (int y : watch_.rows()) {
      for (int x = 0; x < page_cols; ++x) {
        if (!watch_.cell_changed(x, y) && !(x == pc && y == pr)) continue;
        draw_cell(page, x, y, page_cols, blink, x == pc && y == pr);
      }
    }
    if (moved) {
      // Put back the cell the pointer left and draw it where it went.
      if (pointer_col_ >= 0 && pointer_col_ < page_cols && pointer_row_ >= 0 &&
          pointer_row_ < page_rows)
        draw_cell(page, pointer_col_, pointer_row_, page_cols, blink, false);
      if (pc >= 0 && pc < page_cols && pr >= 0 && pr < page_rows)
        draw_cell(page, pc, pr, page_cols, blink, true);
      pointer_col_ = pc;
      pointer_row_ = pr;
    }
    watch_.commit();
    cursor_visible_ = visible;
    cursor_col_ = cx;
    cursor_row_ = cy;
    if (visible) {
      wmove(stdscr, cy, cx);
      curs_set(1);
    } else {
      curs_set(0);
    }
    wrefresh(stdscr);
  }

 private:
  int pair_for(int fg, int bg) {
    // Every combination gets a pair of its own, light grey on black too: the
    // terminal's default colours need not be the PC's.
    if (colours_ == 0) return 0;
    auto key = std::make_pair(fg, bg);
    auto it = pairs_.find(key);
    if (it != pairs_.end()) return it->second;
    if (next_pair_ >= COLOR_PAIRS) return 0;
    int pair = next_pair_++;
    if (init_extended_pair(pair, fg, bg) == ERR) init_pair(short(pair), short(fg), short(bg));
    pairs_.emplace(key, pair);
    return pair;
  }

  void draw_cell(std::span<uint8_t> page, int x, int y, int page_cols, bool blink, bool pointer) {
    std::size_t at = (std::size_t(y) * std::size_t(page_cols) + std::size_t(x)) * 2;
    if (at + 1 >= page.size()) return;
    uint8_t ch = page[at], attr = page[at + 1];
    if (pointer) attr ^= 0x77;  // the driver's text pointer inverts the cell's colours
    CellStyle s = no_colour_ ? style_without_colour(attr, blink) : style_for(attr, blink, colours_);
    // Without colours the inverted pointer cell would look like any other.
    if (no_colour_ && pointer) s.reverse = !s.reverse;
    attr_t a = A_NORMAL;
    if (s.bold) a |= A_BOLD;
    if (s.blink) a |= A_BLINK;
    if (s.reverse) a |= A_REVERSE;
    int pair = pair_for(s.fg, s.bg);
    wchar_t w[2] = {wchar_t(kCp437[ch]), 0};
    cchar_t cc;
    setcchar(&cc, w, a, 0, &pair);
    mvadd_wch(y, x, &cc);
  }

  void show_too_small(int page_cols, int page_rows) {
    // Short lines, so that the sizes stay readable on a narrow terminal.
    char need[80], have[80];
    std::snprintf(need, sizeof need, "This screen needs %d x %d characters;", page_cols, page_rows);
    std::snprintf(have, sizeof have, "the terminal has %d x %d.", COLS, LINES);
    std::string want = std::string(need) + have;
    if (too_small_ && want == shown_message_) return;
    too_small_ = true;
    shown_message_ = want;
    werase(stdscr);
    attrset(A_NORMAL);
    mvaddnstr(0, 0, need, COLS);
    mvaddnstr(1, 0, have, COLS);
    mvaddnstr(2, 0, "Please make the window larger.", COLS);
    curs_set(0);
    wrefresh(stdscr);
    watch_.invalidate();
  }

  int colours_ = 0;
  bool no_colour_ = false;  // NO_COLOR: no colour pairs, renditions only
  std::map<std::pair<int, int>, int> pairs_;
  int next_pair_ = 1;
  video::PageWatch watch_;
  bool need_erase_ = true;
  bool too_small_ = false;
  std::string shown_message_;
  int last_cols_ = 0, last_rows_ = 0;
  int pointer_col_ = -1, pointer_row_ = -1;
  bool cursor_visible_ = false;
  int cursor_col_ = -1, cursor_row_ = -1;
};

bool term_has_mouse() {
  const char* t = std::getenv("TERM");
  std::string name = t ? t : "";
  const char* kmous = tigetstr(const_cast<char*>("kmous"));
  if (kmous != nullptr && kmous != reinterpret_cast<char*>(-1)) return true;
  for (const char* k : {"xterm", "screen", "tmux", "rxvt", "alacritty", "kitty", "foot", "wezterm"})
    if (name.find(k) != std::string::npos) return true;
  return false;
}

std::string cap(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

// ---- the crash test -----------------------------------------------------------

#ifdef DREXA_TEST_HOOKS
// Test builds: with DREXA_TEST_STACK_OVERFLOW set, the first key read from the
// terminal overflows the stack for real, so the test of the fatal-signal
// path can see the terminal given back after the worst crash there is.
volatile int g_never = -1;

[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = char(depth);
  if (depth == g_never) return 0;
  return recurse(depth + 1) + frame[0];
}

void overflow_if_asked() {
  static const bool asked = std::getenv("DREXA_TEST_STACK_OVERFLOW") != nullptr;
  if (asked) g_never = recurse(0);
}
#else
void overflow_if_asked() {}
#endif

// ---- the terminal front end -------------------------------------------------

class Terminal final : public FrontEnd {
 public:
  bool start(std::string& error) {
    if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    ::tcgetattr(STDIN_FILENO, &saved_);
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) {
      error = "cannot use this terminal (TERM=" +
              std::string(std::getenv("TERM") ? std::getenv("TERM") : "") + ")";
      return false;
    }
    set_term(screen_);
    if (cap("cup").empty()) {
      // A terminal that cannot place the cursor would show garbage.
      endwin();
      delscreen(screen_);
      screen_ = nullptr;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
      const char* t = std::getenv("TERM");
      error = "this terminal (TERM=" + std::string(t ? t : "") +
              ") cannot place the cursor; use one such as xterm or tmux, or --script FILE";
      return false;
    }
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);  // keys are decoded here, not by curses
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    curs_set(0);
    writer_.init();
    mouse_on_ = term_has_mouse();
    mouse::set_hardware(mouse_on_);
    input_modes(true);
    prepare_restore(STDOUT_FILENO, saved_, restore_sequence());
    install_signals(true);
    install_stop_handler();
    idle_.watch_file(dos::program_host_file());
    running_ = true;
    werase(stdscr);
    wrefresh(stdscr);
    return true;
  }

  void pump(int wait_ms) override { serve(wait_ms > 0, wait_ms > 0 ? wait_ms : 0); }

  void wait_input(int wait_ms) override { serve(true, wait_ms); }

  void suspend() override {
    if (!running_ || suspended_) return;
    suspended_ = true;
    input_modes(false);
    endwin();
    hold_restore();  // the outside program has the terminal now
  }

  void resume() override {
    if (!running_ || !suspended_) return;
    suspended_ = false;
    release_restore();
    reset_prog_mode();
    input_modes(true);
    wclear(stdscr);
    writer_.invalidate();
    writer_.render();
  }

  void stop() override {
    if (!running_) return;
    running_ = false;
    if (!restore_done() && !suspended_) {
      input_modes(false);
      endwin();
    }
    mark_restored();
    if (screen_) {
      delscreen(screen_);
      screen_ = nullptr;
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    // What DOS would leave on screen stays readable in the user's terminal.
    std::string left = screen_leftover();
    std::fwrite(left.data(), 1, left.size(), stdout);
    std::fflush(stdout);
    video::set_console_sink(stdout_sink);
  }

 private:
  // What a signal writes to give the terminal back (the signal handlers
  // cannot ask curses): CAN first, so that a sequence cut short by the signal
  // cannot swallow the rest; then mouse reports and Alt-as-Esc off, the
  // colours, the keypad and the cursor as curses leaves them, the normal screen.
  std::string restore_sequence() const {
    return std::string("\030") + (mouse_on_ ? kMouseOff : "") + kMetaEscOff + cap("sgr0") +
           cap("rmkx") + cap("cnorm") + cap("rmcup");
  }

  // Delivers input and renders. A waiting call renders first and then sleeps
  // until input, a signal, a change of the program file or the timeout
  // (wait_ms, kWaitForEvent: none, bounded by the clock's next timer); a busy
  // one takes only what is there and renders at most kRenderEveryUs apart.
  void serve(bool waiting, int wait_ms) {
    if (!running_ || suspended_) return;
    check_signals();
    if (take_continued()) continued();
    if (take_resize()) resize();
    if (!waiting) input_.read(0);
    check_signals();
    ring_bell();
    uint64_t now = clock::now_us();
    if (waiting || now - last_render_us_ >= kRenderEveryUs) {
      writer_.render();
      last_render_us_ = now;
    }
    if (waiting) {
      unsigned why = idle_.wait(input_.at_end() ? -1 : STDIN_FILENO, idle_timeout_ms(wait_ms));
      if (why & IdleWait::kInput) {
        input_.read(0);
        overflow_if_asked();
      }
      check_signals();
      if (take_continued()) continued();
    }
    if (take_resize()) resize();
  }

  // Back from a stop: the terminal modes, the alternate screen, the whole page.
  void continued() {
    reset_prog_mode();
    // The stop showed the cursor behind curses' back: curses is told so, and
    // the render below hides it again where the page has none.
    curs_set(1);
    std::string enter = cap("smcup");
    std::fputs(enter.c_str(), stdout);
    input_modes(true);
    resize();
  }

  // Mouse reports with motion, and Alt as an Esc prefix.
  void input_modes(bool on) {
    if (mouse_on_) std::fputs(on ? kMouseOn : kMouseOff, stdout);
    std::fputs(on ? kMetaEscOn : kMetaEscOff, stdout);
    std::fflush(stdout);
  }

  void resize() {
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      resizeterm(ws.ws_row, ws.ws_col);
    wclear(stdscr);
    writer_.invalidate();
    writer_.render();
    last_render_us_ = clock::now_us();
  }

  void ring_bell() {
    uint64_t count = speaker::audible_count();
    if (count == bells_) return;
    bells_ = count;
    uint64_t now = clock::now_ms();
    if (now - last_bell_ms_ < kBellEveryMs && last_bell_ms_ != 0) return;
    last_bell_ms_ = now;
    beep();
  }

  SCREEN* screen_ = nullptr;
  struct termios saved_ {};
  TerminalWriter writer_;
  InputReader input_{STDIN_FILENO};
  IdleWait idle_;
  bool running_ = false;
  bool mouse_on_ = false;
  bool suspended_ = false;
  uint64_t last_render_us_ = 0;
  uint64_t bells_ = 0;
  uint64_t last_bell_ms_ = 0;
};

// ---- standard output redirected ---------------------------------------------

// DOS console output goes to the file; keys still come from the terminal when
// there is one on standard input.
class Redirected final : public FrontEnd {
 public:
  void start() {
    video::set_console_sink(stdout_sink);
    mouse::set_hardware(false);
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      struct termios raw = saved_;
      raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
      raw.c_iflag &= tcflag_t(~(ICRNL | IXON));
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      has_tty_ = true;
      prepare_restore(STDIN_FILENO, saved_, "");
    }
    install_signals(true);
    idle_.watch_file(dos::program_host_file());
    running_ = true;
  }

  void pump(int wait_ms) override { serve(wait_ms > 0, wait_ms > 0 ? wait_ms : 0); }

  void wait_input(int wait_ms) override { serve(true, wait_ms); }

  void stop() override {
    if (!running_) return;
    running_ = false;
    if (has_tty_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    mark_restored();
    std::fflush(stdout);
  }

 private:
  // As the terminal's: a waiting call sleeps until input (when there is a
  // terminal to read), a signal, a change of the program file or the timeout.
  void serve(bool waiting, int wait_ms) {
    if (!running_) return;
    check_signals();
    take_resize();
    if (has_tty_) input_.read(0);
    if (waiting) {
      int fd = has_tty_ && !input_.at_end() ? STDIN_FILENO : -1;
      if (idle_.wait(fd, idle_timeout_ms(wait_ms)) & IdleWait::kInput) input_.read(0);
    }
    check_signals();
  }

  struct termios saved_ {};
  bool has_tty_ = false;
  bool running_ = false;
  InputReader input_{STDIN_FILENO};
  IdleWait idle_;
};

void terminal_exit_hook() {
  if (FrontEnd* f = current_front_end()) {
    f->stop();
    current_front_end() = nullptr;
  }
}

}  // namespace

bool start_terminal(std::string& error) {
  static std::unique_ptr<FrontEnd> front;
  if (!::isatty(STDOUT_FILENO)) {
    auto r = std::make_unique<Redirected>();
    r->start();
    front = std::move(r);
  } else {
    if (!::isatty(STDIN_FILENO)) {
      error = "standard input is not a terminal (use --script FILE for a run without one)";
      return false;
    }
    auto t = std::make_unique<Terminal>();
    if (!t->start(error)) return false;
    front = std::move(t);
  }
  current_front_end() = front.get();
  add_exit_hook(terminal_exit_hook);
  return true;
}

}  // namespace pc::term
