#include "pc/dos/work_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace pc::dos {
namespace {

constexpr const char* kLayerPrefix = "run-";       // in the user's state directory
constexpr const char* kGonePrefix = "gone-";       // a swept layer on its way out
constexpr const char* kTempPrefix = "drexa-run-";  // in a shared temporary directory
constexpr time_t kSharedGraceSeconds = 60;
constexpr int kMaxDepth = 32;  // the layer holds flat files; deeper trees are not ours

bool usable_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(p.c_str(), W_OK | X_OK) == 0;
}

bool existing_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with mode 0700 for each directory made.
bool make_dirs(const std::string& dir) {
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return usable_dir(dir);
}

// The names in a directory, "." and ".." left out (read through a copy of
// its descriptor, which shares the position: read from the start).
std::vector<std::string> entry_names(int dir_fd) {
  std::vector<std::string> names;
  int fd = ::dup(dir_fd);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// Removes `name` in `parent` and, for a directory, everything beneath it,
// never following a symbolic link.
void remove_tree_at(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  if (depth > kMaxDepth) return;
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  for (const auto& n : entry_names(fd)) remove_tree_at(fd, n.c_str(), depth + 1);
  ::close(fd);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The layers of runs that are gone: nobody holds their lock. In a shared
// temporary directory only the user's own private directories count, and only
// those older than a minute (one just made is locked a moment later).
std::vector<std::string> unheld_layers(int base_fd, const char* prefix, bool shared) {
  std::vector<std::string> gone;
  const std::size_t plen = std::strlen(prefix);
  const time_t now = ::time(nullptr);
  for (const auto& name : entry_names(base_fd)) {
    if (name.compare(0, plen, prefix) != 0 || name.size() != plen + 6) continue;
    int l = ::openat(base_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (l < 0) continue;
    struct stat st {};
    bool ours = ::fstat(l, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
    if (shared && (!ours || now - st.st_mtime < kSharedGraceSeconds)) {
      ::close(l);
      continue;
    }
    if (::flock(l, LOCK_EX | LOCK_NB) == 0) gone.push_back(name);
    ::close(l);
  }
  return gone;
}

// Every entry of the directory whose name starts with `prefix`, removed.
void remove_all_named(int base_fd, const char* prefix) {
  for (const auto& n : entry_names(base_fd))
    if (n.compare(0, std::strlen(prefix), prefix) == 0) remove_tree_at(base_fd, n.c_str(), 0);
}

// A layer in the user's own state directory. Runs making their layers hold
// the directory's lock file shared, a sweep holds it alone: so a sweep never
// takes a layer that was just made and is not locked yet. The sweep only
// renames what it takes (gone-XXXXXX) under the lock and removes it after, and
// a run skips the sweep when another one is at it, so no run waits long.
bool layer_in_state_dir(const std::string& base, WorkLayer& layer) {
  if (!make_dirs(base)) return false;
  int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return false;
  int lock = ::openat(base_fd, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_SH) != 0) {
    if (lock >= 0) ::close(lock);
    ::close(base_fd);
    return false;
  }
  std::string pattern = base + "/" + kLayerPrefix + "XXXXXX";
  bool ok = false;
  if (::mkdtemp(pattern.data())) {
    int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      layer.path = pattern;
      layer.lock_fd = fd;
      ok = true;
    } else {
      if (fd >= 0) ::close(fd);
      ::rmdir(pattern.c_str());
    }
  }
  ::flock(lock, LOCK_UN);
  if (ok && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    for (const auto& n : unheld_layers(base_fd, kLayerPrefix, false)) {
      std::string to = kGonePrefix + n.substr(std::strlen(kLayerPrefix));
      ::renameat(base_fd, n.c_str(), base_fd, to.c_str());
    }
    ::flock(lock, LOCK_UN);
    remove_all_named(base_fd, kGonePrefix);
  }
  ::close(lock);
  ::close(base_fd);
  return ok;
}

// A layer directly in a shared temporary directory (mkdtemp makes it 0700).
bool layer_in_temp_dir(const std::string& base, WorkLayer& layer) {
  if (!usable_dir(base)) return false;
  int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return false;
  for (const auto& n : unheld_layers(base_fd, kTempPrefix, true))
    remove_tree_at(base_fd, n.c_str(), 0);
  ::close(base_fd);
  std::string pattern = base + "/" + kTempPrefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return false;
  int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
  layer.path = pattern;
  layer.lock_fd = fd;
  return true;
}

}  // namespace

bool make_work_layer(WorkLayer& layer, std::string& error) {
  remove_work_layer(layer);
  std::vector<std::string> tried;
  layer.owner = int(::getpid());
  // The state directory: $XDG_STATE_HOME (an absolute path), else the home's
  // .local/state when the home exists (a system user's /nonexistent does not).
  std::string state;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') {
    state = std::string(x) + "/drexa";
  } else if (const char* h = std::getenv("HOME"); h && *h == '/' && existing_dir(h)) {
    state = std::string(h) + "/.local/state/drexa";
  }
  if (!state.empty()) {
    if (layer_in_state_dir(state, layer)) return true;
    tried.push_back(state);
  }
  std::string temp = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && *t == '/') temp = t;
  if (layer_in_temp_dir(temp, layer)) return true;
  tried.push_back(temp);
  if (temp != "/tmp" && layer_in_temp_dir("/tmp", layer)) return true;
  if (temp != "/tmp") tried.push_back("/tmp");
  error = "no writable directory for the program's work files (tried";
  for (const auto& t : tried) error += " " + t;
  error += ")";
  return false;
}

void remove_work_layer(WorkLayer& layer) {
  if (!layer.path.empty() && layer.owner == int(::getpid())) {
    auto slash = layer.path.rfind('/');
    std::string parent = slash == 0 ? "/" : layer.path.substr(0, slash);
    int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd >= 0) {
      remove_tree_at(pfd, layer.path.c_str() + slash + 1, 0);
      ::close(pfd);
    }
  }
  if (layer.lock_fd >= 0 && layer.owner == int(::getpid())) ::close(layer.lock_fd);
  layer = WorkLayer{};
}

}  // namespace pc::dos
