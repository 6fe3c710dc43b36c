/*
 * Runs host programs on behalf of the DOS side and turns DOS paths into host files they can open.
 * Both entry points refuse a scripted run, work out the host working directory, suspend the
 * terminal front end, hand over to one fork, exec and wait routine, and resume the front end
 * afterwards. File arguments pass through a holder that records whether the host file is a
 * temporary copy, and each holder must be released once the program has ended. Failures come back
 * as text in the result.
 */
#include "pc/dos/run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/dos/dos.h"
#include "pc/dos/dos_names.h"
#include "pc/dos/host_scan.h"
#include "pc/term/frontend.h"

namespace pc::dos {
namespace {

constexpr const char* kFallbackShell = "/bin/sh";

bool is_host_path(const char* p) {
  return p && p[0] == '/';
}

bool executable_host_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The host form of a program reference, or "" when it has none.
std::string program_host_path(const char* program) {
  if (!program || !*program) return {};
  if (is_host_path(program)) return executable_host_file(program) ? std::string(program) : "";
  std::string host;
  if (host_path(program, host) != kOk) return {};
  return executable_host_file(host) ? host : "";
}

// The last component of a DOS path as a host file name.
std::string base_name(const char* dos_path) {
  std::string s(dos_path);
  // The colon counts as a separator too, so "C:A.TXT" gives "A.TXT" just as "C:\DOCS\A.TXT" does.
  auto cut = s.find_last_of("\\/:");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  std::string name = cp437_to_utf8(s);
  for (char& c : name)
    if (c == '/') c = '_';
  // A path such as "C:\" leaves nothing after the cut, and "." or ".." would name a directory, so
  // none of them can serve as the name of the copy.
  if (name.empty() || name == "." || name == "..") name = "FILE";
  return name;
}

// The host directory of the current drive's current directory, or "".
std::string working_directory() {
  int drive0 = get_default_drive();
  // The drive number counts from 0 for A, so drive 2 with current directory DOCS gives "C:\DOCS".
  std::string dos = std::string(1, char('A' + drive0)) + ":\\" + current_directory(drive0);
  std::string host;
  if (host_path(dos.c_str(), host) != kOk) return {};
  return host;
}

// Copies a DOS file into `to` (a new host file).
bool copy_out(const char* dos_path, const std::string& to, std::string& error) {
  HandleResult h = open(dos_path, kOpenRead);
  if (h.error != kOk) {
    error = "cannot open " + cp437_to_utf8(dos_path);
    return false;
  }
  // O_EXCL makes the open fail if anything already has this name, a symbolic link included.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = to + ": " + std::strerror(errno);
    (void)close(h.handle);  // read only
    return false;
  }
  bool ok = true;
  uint8_t buf[32768];
  for (;;) {
    CountResult r = read(h.handle, buf);
    if (r.error != kOk) {
      error = "cannot read " + cp437_to_utf8(dos_path);
      ok = false;
      break;
    }
    if (r.count == 0) break;
    uint32_t done = 0;
    // A write may take fewer bytes than asked, so this goes on from `done` until the whole chunk
    // is out.
    while (done < r.count) {
      ssize_t n = ::write(fd, buf + done, r.count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = to + ": " + std::strerror(errno);
        ok = false;
        break;
      }
      done += uint32_t(n);
    }
    if (!ok) break;
  }
  (void)close(h.handle);  // read only: nothing to commit
  // Some write errors show up only at close, so its result counts; an earlier error text is kept.
  if (::close(fd) != 0 && ok) {
    error = to + ": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

// Starts argv[0] (a host path, or a name looked up in PATH when search is
// set) in `cwd` and waits for it. The parent ignores Ctrl-C and Ctrl-\ while
// it waits: they belong to the program in the foreground.
RunResult spawn_and_wait(const std::vector<std::string>& args, const std::string& cwd, bool search,
                         const char* fallback) {
  RunResult r;
  std::vector<char*> argv;
  // The pointers borrow the strings in `args`, which must stay unchanged until the exec.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a clean exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    r.error = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  // SIGCHLD goes back to its default while waiting: if it were ignored, the system would reap the
  // child itself and waitpid would fail without a status.
  struct sigaction ignore {
  }, old_int{}, old_quit{}, old_chld{}, dfl{};
  ignore.sa_handler = SIG_IGN;
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&ignore.sa_mask);
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  ::sigaction(SIGCHLD, &dfl, &old_chld);
  // Output still buffered here would otherwise appear after the program's own.
  std::fflush(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    // Ignored signals stay ignored across an exec, so without this the program would inherit the
    // parent's deaf ear to Ctrl-C.
    for (int sig :
         {SIGINT, SIGQUIT, SIGCHLD, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGTERM, SIGHUP, SIGWINCH})
      ::sigaction(sig, &dfl, nullptr);
    // The blocked signal mask survives an exec as well.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    restore_descriptor_limit();
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      // Not fatal: the program still runs, in the directory we are in.
    }
    if (search) {
      ::execvp(argv[0], argv.data());
    } else {
      ::execv(argv[0], argv.data());
    }
    // Reached only when the first exec failed, since a successful one does not return.
    if (fallback) {
      argv[0] = const_cast<char*>(fallback);
      ::execv(fallback, argv.data());
    }
    // This is the error of the last exec tried, so the fallback's when there was one.
    int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    r.error = std::string("fork: ") + std::strerror(errno);
  } else {
    int child_errno = 0;
    ssize_t n;
    // The read ends with 0 bytes once a successful exec has closed the child's end. The parent
    // must have closed its own write end first, or this would block for good.
    do {
      n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    int status = 0;
    pid_t w;
    // Waited for after a failed exec too, so that no zombie is left.
    do {
      w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (n == ssize_t(sizeof child_errno)) {
      r.error = args[0] + ": " + std::strerror(child_errno);
    } else if (w == pid) {
      r.started = true;
      // An exit code of 3 stays 3, while a program killed by signal 9 gives 137.
      r.status = WIFEXITED(status)     ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                       : -1;
    } else {
      r.error = std::string("waitpid: ") + std::strerror(errno);
    }
  }
  ::close(report[0]);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  ::sigaction(SIGCHLD, &old_chld, nullptr);
  return r;
}

constexpr const char* kScripted = "outside programs are not started in a scripted run";

}  // namespace

bool program_exists(const char* program) {
  if (!program || !*program) return false;
  if (is_host_path(program)) {
    struct stat st {};
    return ::stat(program, &st) == 0 && S_ISREG(st.st_mode);
  }
  CountResult a = get_attributes(program);
  return a.error == kOk && !(a.count & (kAttrDirectory | kAttrVolume));
}

HostFile host_file_for(const char* dos_path) {
  HostFile f;
  std::string host;
  Error e = host_path(dos_path, host);
  if (e == kOk) {
    f.path = host;
    return f;
  }
  // Only kAccessDenied leads on to a copy; other errors end here.
  if (e != kAccessDenied) {
    f.error = "cannot find " + cp437_to_utf8(dos_path);
    return f;
  }
  // No host file behind it (a FAT volume): a private copy.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/drexa-view-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!::mkdtemp(buf.data())) {
    f.error = pattern + ": " + std::strerror(errno);
    return f;
  }
  f.temp_dir = buf.data();
  f.path = f.temp_dir + "/" + base_name(dos_path);
  if (!copy_out(dos_path, f.path, f.error)) {
    // Releasing resets the whole struct, error text included, so the text is saved first.
    std::string why = f.error;
    release_host_file(f);  // also a partial copy
    f.error = why;
  }
  return f;
}

void release_host_file(HostFile& file) {
  // An empty temp_dir marks a drive's own file, which must not be deleted. For a copy the file
  // goes first, because rmdir removes only an empty directory.
  if (!file.temp_dir.empty()) {
    if (!file.path.empty()) ::unlink(file.path.c_str());
    ::rmdir(file.temp_dir.c_str());
  }
  file = HostFile{};
}

RunResult run_program(const char* program, const std::vector<std::string>& files) {
  RunResult r;
  if (pc::term::scripted()) {
    r.error = kScripted;
    return r;
  }
  std::string exe = program_host_path(program);
  if (exe.empty()) {
    r.error = std::string(program ? program : "") + ": no program to run there";
    return r;
  }
  std::vector<HostFile> held;
  std::vector<std::string> args{exe};
  for (const std::string& dos : files) {
    held.push_back(host_file_for(dos.c_str()));
    if (held.back().path.empty()) {
      r.error = held.back().error;
      // Copies made for earlier arguments are dropped as well.
      for (HostFile& h : held) release_host_file(h);
      return r;
    }
    args.push_back(held.back().path);
  }
  std::string cwd = working_directory();
  pc::term::suspend();
  r = spawn_and_wait(args, cwd, false, nullptr);
  pc::term::resume();
  // Copies are not written back, so changes the program made to one are lost here.
  for (HostFile& h : held) release_host_file(h);
  return r;
}

RunResult run_shell(std::string_view console_text) {
  RunResult r;
  if (pc::term::scripted()) {
    r.error = kScripted;
    return r;
  }
  const char* shell = std::getenv("SHELL");
  std::string exe = shell && *shell ? shell : kFallbackShell;
  std::string cwd = working_directory();
  pc::term::suspend();
  std::string text = cp437_to_utf8(console_text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // A bare name such as "bash" is looked up in PATH; one with a slash is run as given.
  r = spawn_and_wait({exe}, cwd, exe.find('/') == std::string::npos, kFallbackShell);
  pc::term::resume();
  return r;
}

}  // namespace pc::dos
