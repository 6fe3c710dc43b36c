// Shared pieces of the DOS tests: a private temporary directory, running the
// FAT tools (mkfs.fat, mtools, sfdisk, fsck.fat) in it, and a mounted machine
// that is taken down again after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"
#include "pc/dos/host_drive.h"

namespace dostest {

struct RunResult {
  int status = -1;
  std::string out;
};

inline RunResult run(const std::string& cmd) {
  RunResult r;
  std::FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/drexa-dos-XXXXXX";
    char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "/tmp";
  }
  ~TempDir() {
    run("chmod -R u+rwx " + quote(path_));
    run("rm -rf " + quote(path_));
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a host file (creating its directories).
inline void write_file(const std::string& path, const std::string& bytes) {
  run("mkdir -p " + quote(path.substr(0, path.rfind('/'))));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::string read_host(const std::string& path) {
  std::string s;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// A machine mounted for one test; everything is unmounted at the end.
class Machine : public ::testing::Test {
 protected:
  void TearDown() override { pc::dos::unmount_all(); }

  bool mount(const std::vector<pc::dos::MountRequest>& reqs) {
    std::string error;
    run("mkdir -p " + quote(dir_ / "prog"));
    bool ok = pc::dos::mount_drives(reqs, dir_ / "prog", error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  // Reads a whole DOS file.
  std::string dos_read(const std::string& path) {
    auto h = pc::dos::open(path.c_str(), pc::dos::kOpenRead);
    EXPECT_EQ(h.error, pc::dos::kOk) << path;
    if (h.error != pc::dos::kOk) return {};
    std::string out;
    uint8_t buf[3000];
    for (;;) {
      auto r = pc::dos::read(h.handle, buf);
      EXPECT_EQ(r.error, pc::dos::kOk);
      if (r.error != pc::dos::kOk || r.count == 0) break;
      out.append(reinterpret_cast<char*>(buf), r.count);
    }
    EXPECT_EQ(pc::dos::close(h.handle), pc::dos::kOk);
    return out;
  }

  bool dos_write(const std::string& path, const std::string& bytes) {
    auto h = pc::dos::create(path.c_str(), 0);
    if (h.error != pc::dos::kOk) return false;
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t n = std::min<std::size_t>(bytes.size() - at, 1000);
      auto r = pc::dos::write(
          h.handle,
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n));
      if (r.error != pc::dos::kOk || r.count != n) return false;
      at += n;
    }
    return pc::dos::close(h.handle) == pc::dos::kOk;
  }

  TempDir dir_;
};

// One entry of a DOS tree walk.
struct WalkEntry {
  std::string path;  // "\\DIR\\FILE.TXT" (without the drive)
  uint8_t attributes = 0;
  uint32_t size = 0;
};

// Walks a drive's whole tree in DOS order (every attribute admitted;
// volume labels and long-name slots dropped as the program drops them).
inline void walk(const std::string& drive, const std::string& dir, std::vector<WalkEntry>& out,
                 int depth = 0) {
  if (depth > 40) return;
  pc::dos::FindRecord rec;
  std::string pat = drive + dir + "\\*.*";
  std::vector<std::string> subdirs;
  for (auto e = pc::dos::findfirst(pat.c_str(), 0x37, rec); e == pc::dos::kOk;
       e = pc::dos::findnext(rec)) {
    uint8_t a = rec.attribute();
    if ((a & 0x0F) == 0x0F || (a & 0x08)) continue;
    std::string n = rec.name();
    if (n == "." || n == "..") continue;
    out.push_back({dir + "\\" + n, a, rec.size()});
    if (a & 0x10) subdirs.push_back(n);
  }
  for (auto& n : subdirs) walk(drive, dir + "\\" + n, out, depth + 1);
}

// The program drive over t/install (whose "drexa" shows as DREXA.EXE) with
// the user's files in the overlay t/user; null with a test failure when it
// cannot be made.
inline std::unique_ptr<pc::dos::Drive> overlaid_program_drive(const TempDir& t) {
  pc::dos::HostDriveOptions o;
  o.program_drive = true;
  o.presented = {{"DREXA.EXE", "drexa"}};
  o.overlay = t / "user";
  std::string error;
  auto d = pc::dos::make_host_drive(t / "install", o, error);
  EXPECT_TRUE(d) << error;
  return d;
}

}  // namespace dostest
