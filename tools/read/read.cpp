// READ, the text viewer of the program drive: `read FILE` shows a DOS text
// file full screen (arrows, PgUp, PgDn, Home, End; Esc or q ends). With
// standard input or output not a terminal it writes the text as UTF-8 lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "pager.h"

namespace {

// The handlers only set these flags and the loop in page acts on them, as little else is allowed
// inside a signal handler.
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_ended = 0;

void on_resize(int) {
  g_resized = 1;
}
void on_end(int) {
  g_ended = 1;
}

bool read_file(const char* path, std::string& out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, from which main prints the reason.
      int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return true;
}

void write_all(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

void terminal_size(readview::View& view) {
  struct winsize ws {};
  int rows = 25, cols = 80;
  // The row test leaves at least one text row beside the status line. A smaller or unknown size
  // falls back to 25 by 80, which gives 24 text rows.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 1 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  }
  view.rows = rows - 1;
  view.cols = cols;
}

std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Returns 1, with the terminal untouched, when its settings cannot be read. Otherwise every way
// out of the loop reaches the restoring steps at the end.
int page(const readview::Document& doc, const std::string& name) {
  struct termios saved {};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
  struct termios raw = saved;
  raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  // Without ISIG, Ctrl-C arrives as byte 03h, which decode_key turns into kQuit; without ICANON,
  // keys come without waiting for Enter.
  raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
  // With both values zero read returns at once, as poll does the waiting.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);

  struct sigaction sa {};
  sa.sa_handler = on_resize;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGWINCH, &sa, nullptr);
  // A signal that interrupts poll makes it fail with EINTR; the continue there leads back to the
  // test of g_ended, so the terminal is restored before the exit.
  sa.sa_handler = on_end;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ::sigaction(sig, &sa, nullptr);

  write_all("\033[?1049h\033[?25l\033[2J");
  readview::View view;
  terminal_size(view);
  readview::clamp(view, doc);
  std::string pending;
  bool running = true;
  while (running && !g_ended) {
    if (g_resized) {
      // Cleared before the size is read, so a resize that comes meanwhile sets it again and gets
      // its own pass.
      g_resized = 0;
      terminal_size(view);
      readview::clamp(view, doc);
      write_all("\033[2J");
    }
    write_all(readview::render(view, doc, name));
    struct pollfd p {
      STDIN_FILENO, POLLIN, 0
    };
    // A lone Esc is taken once nothing has followed it for a moment.
    int timeout = pending.empty() ? -1 : 50;
    int r = ::poll(&p, 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) {
      // Only a lone Esc quits; an unfinished sequence such as ESC [ 5 is discarded.
      if (pending == "\033") running = false;
      pending.clear();
      continue;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    // One read may bring several keys. The bytes of an incomplete sequence stay in pending for the
    // next read to complete.
    while (!pending.empty() && running) {
      size_t used = 0;
      readview::Key k = readview::decode_key(pending, used);
      if (used == 0) break;  // more bytes to come
      pending.erase(0, used);
      running = readview::apply(view, doc, k);
    }
  }
  write_all("\033[0m\033[?25h\033[?1049l");
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read FILE\n");
    return 2;
  }
  std::string bytes;
  if (!read_file(argv[1], bytes)) {
    std::fprintf(stderr, "read: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  readview::Document doc = readview::decode(bytes);
  // Keys come from standard input and frames go to standard output, so the pager needs both to be
  // terminals.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    write_all(readview::plain_text(doc));
    return 0;
  }
  return page(doc, base_name(argv[1]));
}
