// What the real binary writes to a FAT image, and what it refuses to write:
// a damaged volume is refused whole (the command says why, the image stays
// byte-identical, also under the interactive Analyze); an image another
// program holds (a lock, a loop device, an exclusive open) is not written; two
// reports at once leave a clean volume; and a run stopped after any write, or
// killed at any moment, leaves at worst lost clusters, a dirty bit, FAT
// copies to sync or a leftover DREXA.TMP, with every other file intact.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "pc/disk/block_device.h"
#include "pc/fat/volume.h"
#include "report/report_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using antest::Entry;
using antest::sh_quote;

// ---- images --------------------------------------------------------------

// A tree whose files hold distinct bytes, so that a stray write shows.
std::vector<Entry> safety_tree(int dirs) {
  std::vector<Entry> t = {{"FILE5.BIN", 15000, ""}, {"ROOT.TXT", 700, ""}};
  for (int d = 0; d < dirs; ++d) {
    std::string n = "DIR" + std::to_string(d);
    t.push_back({n, -1, ""});
    for (int f = 0; f < 3; ++f)
      t.push_back({n + "/F" + std::to_string(f) + ".DAT", int64_t(d * 611 + f * 2049 + 17), ""});
  }
  return t;
}

void write_random_tree(const fs::path& root, const std::vector<Entry>& tree) {
  std::mt19937 rng(7);
  fs::create_directories(root);
  for (const Entry& e : tree) {
    fs::path p = root / e.path;
    if (e.size < 0) {
      fs::create_directories(p);
      continue;
    }
    std::string bytes(size_t(e.size), 0);
    for (char& c : bytes) c = char(rng());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
}

std::string make_random_image(const fs::path& dir, const fs::path& img, const std::string& mkfs,
                              int kib, const std::vector<Entry>& tree) {
  fs::path src = dir / "rsrc";
  fs::remove_all(src);
  write_random_tree(src, tree);
  fs::remove(img);
  auto r = antest::run("mkfs.fat -C " + mkfs + " " + sh_quote(img) + " " + std::to_string(kib) +
                           " && mcopy -s -i " + sh_quote(img) + " " + sh_quote(src) + "/* ::/",
                       dir);
  return r.status == 0 ? "" : r.err;
}

// Every file of a volume (but the report's own two), read through the FAT
// code: path -> bytes. Empty when the image does not open.
std::map<std::string, std::string> files_of(const fs::path& img) {
  std::map<std::string, std::string> out;
  std::string error;
  auto dev = pc::disk::ImageFile::open(img, false, error);
  if (!dev) return out;
  auto vol = pc::fat::Volume::open(dev, error);
  if (!vol) return out;
  std::vector<std::pair<pc::fat::DirId, std::string>> todo = {{pc::fat::kRootDir, ""}};
  while (!todo.empty()) {
    auto [dir, path] = todo.back();
    todo.pop_back();
    pc::fat::DirEntry e;
    for (uint32_t i = 0; vol->next_entry(dir, i, e) == pc::fat::Status::kOk; ++i) {
      if (e.is_long_name() || e.is_volume_label()) continue;
      std::string name = e.display_name();
      if (name == "." || name == "..") continue;
      std::string full = path + "\\" + name;
      if (e.is_directory()) {
        todo.push_back({e.first_cluster(), full});
        continue;
      }
      if (full == "\\DRREPORT.TXT" || full == "\\DREXA.TMP") continue;
      pc::fat::Found f;
      pc::fat::File file;
      std::string bytes(e.size(), 0);
      uint32_t done = 0;
      if (vol->lookup(full, f) != pc::fat::Status::kOk ||
          vol->open_file(f, file) != pc::fat::Status::kOk ||
          vol->read(file, 0,
                    std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()),
                    done) != pc::fat::Status::kOk)
        bytes = "<unreadable>";
      out[full] = bytes;
    }
  }
  return out;
}

// One file of a volume read through the FAT code ("\\DRREPORT.TXT"); false
// when it is not there or cannot be read.
bool file_of(const fs::path& img, const std::string& path, std::string& bytes) {
  std::string error;
  auto dev = pc::disk::ImageFile::open(img, false, error);
  if (!dev) return false;
  auto vol = pc::fat::Volume::open(dev, error);
  if (!vol) return false;
  pc::fat::Found f;
  pc::fat::File file;
  if (vol->lookup(path, f) != pc::fat::Status::kOk ||
      vol->open_file(f, file) != pc::fat::Status::kOk)
    return false;
  bytes.assign(file.size(), 0);
  uint32_t done = 0;
  return vol->read(file, 0,
                   std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()),
                   done) == pc::fat::Status::kOk &&
         done == bytes.size();
}

// The BPB figures a damage needs (FAT12 and FAT16 images).
struct Fat1x {
  std::string bytes;
  uint32_t bps = 0, res = 0, fats = 0, root_entries = 0, fat_sectors = 0;
  bool fat12 = false;
  explicit Fat1x(std::string b) : bytes(std::move(b)) {
    auto u8 = [&](size_t o) { return uint32_t(uint8_t(bytes[o])); };
    bps = u8(11) | u8(12) << 8;
    res = u8(14) | u8(15) << 8;
    fats = u8(16);
    root_entries = u8(17) | u8(18) << 8;
    fat_sectors = u8(22) | u8(23) << 8;
    fat12 = bytes.compare(54, 5, "FAT12") == 0;
  }
  size_t fat_at(uint32_t copy) const { return size_t(res + copy * fat_sectors) * bps; }
  uint32_t get(uint32_t c) const {
    size_t o = fat_at(0);
    auto u8 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])); };
    if (!fat12) return u8(o + 2 * c) | u8(o + 2 * c + 1) << 8;
    size_t at = o + c * 3 / 2;
    uint32_t v = u8(at) | u8(at + 1) << 8;
    return c & 1 ? v >> 4 : v & 0xFFF;
  }
  void set(uint32_t c, uint32_t v, uint32_t only_copy = ~0u) {
    for (uint32_t k = 0; k < fats; ++k) {
      if (only_copy != ~0u && k != only_copy) continue;
      size_t o = fat_at(k);
      if (!fat12) {
        bytes[o + 2 * c] = char(v);
        bytes[o + 2 * c + 1] = char(v >> 8);
        continue;
      }
      size_t at = o + c * 3 / 2;
      uint32_t w = uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8;
      w = c & 1 ? (w & 0x000F) | (v & 0xFFF) << 4 : (w & 0xF000) | (v & 0xFFF);
      bytes[at] = char(w);
      bytes[at + 1] = char(w >> 8);
    }
  }
  size_t root_at() const { return size_t(res + fats * fat_sectors) * bps; }
  size_t entry(const char* name11) const {
    for (uint32_t i = 0; i < root_entries; ++i)
      if (bytes.compare(root_at() + 32 * i, 11, name11) == 0) return root_at() + 32 * i;
    return std::string::npos;
  }
  uint32_t first(size_t e) const { return uint8_t(bytes[e + 26]) | uint8_t(bytes[e + 27]) << 8; }
};

struct Damage {
  const char* name;
  void (*apply)(Fat1x&);
  const char* says;  // part of the reason the command prints
};

const Damage kDamages[] = {
    {"a used cluster marked free",
     [](Fat1x& v) {
       uint32_t c = v.first(v.entry("FILE5   BIN"));
       v.set(v.get(c), 0);
     },
     "but marked free"},
    {"two files on one cluster",
     [](Fat1x& v) {
       size_t a = v.entry("FILE5   BIN"), b = v.entry("ROOT    TXT");
       const uint32_t eoc = v.fat12 ? 0xFF8 : 0xFFF8;
       uint32_t c = v.first(a);
       while (v.get(c) < eoc) c = v.get(c);  // FILE5.BIN's last cluster
       v.bytes[b + 26] = char(c);
       v.bytes[b + 27] = char(c >> 8);
     },
     "is used by both"},
    {"geometry past the end of the image",
     [](Fat1x& v) { v.bytes.resize(v.bytes.size() - 64 * 1024); }, "the image holds"},
    {"orphaned long-name slots",
     [](Fat1x& v) {
       for (uint32_t i = 0; i < v.root_entries; ++i) {
         size_t o = v.root_at() + 32 * i;
         if (v.bytes[o] != 0) continue;
         std::string slot(32, 0);
         slot[0] = 0x41;
         slot[1] = 'q';
         slot[11] = 0x0F;
         slot[13] = 0x55;
         v.bytes.replace(o, 32, slot);
         v.bytes[o + 32] = char(0xE5);
         return;
       }
     },
     "long-name slots"},
    {"FAT copies that differ",
     [](Fat1x& v) {
       uint32_t c = v.first(v.entry("ROOT    TXT"));
       v.set(c, 0, 1);
     },
     "FAT copies differ"},
    {"a file longer than its chain",
     [](Fat1x& v) {
       size_t e = v.entry("ROOT    TXT");
       v.bytes[e + 29] = 0x40;  // 16 KB more
     },
     "bytes long but its chain"},
};

// fsck.fat -n findings a stop may leave: nothing but lost clusters, the
// dirty bit, FAT copies to sync and the free count that follows from them.
std::string unexpected_findings(const std::string& report) {
  const char* allowed[] = {"fsck.fat",
                           "Reclaimed",
                           "unused clusters",
                           "Dirty bit",
                           "Automatically removing",
                           "Leaving filesystem",
                           "Free cluster summary",
                           "Auto-correcting",
                           "files,",
                           "FATs differ",
                           "Using first FAT",
                           "Checking"};
  std::istringstream lines(report);
  std::string line, out;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    bool ok = false;
    for (const char* a : allowed) ok = ok || line.find(a) != std::string::npos;
    if (!ok) out += line + "\n";
  }
  return out;
}

class ReportSafety : public rptest::BinaryRun {
 protected:
  // Start-up, Analyze on the first drive up to the finished table, Exit.
  antest::Command analyze(const std::string& mounts) {
    return interactive(
        "key alt+l\nexpect ready to\nkey enter\nexpect General Analysis\n"
        "expect Green hi-lited\nkey enter\nexpect Directory Report\n",
        mounts);
  }
  antest::Command fsck(const fs::path& img) {
    return antest::run("fsck.fat -n " + sh_quote(img), dir());
  }
};

TEST_F(ReportSafety, DamagedVolumesAreRefusedAndLeftByteIdentical) {
  struct Format {
    const char* mkfs;
    int kib;
  };
  for (Format f : {Format{"-F 12 -s 4", 4096}, Format{"-F 16 -s 4", 20480}}) {
    fs::path base = dir() / "base.img";
    ASSERT_EQ(make_random_image(dir(), base, f.mkfs, f.kib, safety_tree(4)), "");
    // Fresh from the damage, or settled (last written a minute ago), when the
    // check runs from the mount on and its answer is taken at the first write.
    for (bool settled : {false, true})
      for (const Damage& d : kDamages) {
        SCOPED_TRACE(std::string(f.mkfs) + ": " + d.name + (settled ? ", settled" : ""));
        Fat1x v(rptest::read_file(base));
        d.apply(v);
        fs::path img = dir() / "damaged.img";
        std::ofstream(img, std::ios::binary).write(v.bytes.data(), std::streamsize(v.bytes.size()));
        ASSERT_NE(fsck(img).status, 0) << "fsck.fat finds nothing wrong: the damage is no damage";
        if (settled)
          fs::last_write_time(img, fs::file_time_type::clock::now() - std::chrono::minutes(1));
        auto r = command("--report --all " + sh_quote(img));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("has file-system errors"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(d.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("run fsck.fat; nothing was written"), std::string::npos) << r.err;
        EXPECT_TRUE(rptest::read_file(img) == v.bytes) << "--report changed the damaged image";
        r = analyze(sh_quote(img));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(rptest::read_file(img) == v.bytes) << "Analyze changed the damaged image";
      }
  }
}

TEST_F(ReportSafety, AnalyzeLeavesOtherFilesAndTheVolumeSound) {
  fs::path img = dir() / "healthy.img";
  ASSERT_EQ(make_random_image(dir(), img, "-F 16 -s 4", 20480, safety_tree(6)), "");
  auto before = files_of(img);
  ASSERT_EQ(before.size(), 2u + 18u);
  // A write-protected mount: not one byte changes.
  std::string pristine = rptest::read_file(img);
  auto r = analyze("--mount C:=" + sh_quote(img.string() + ",ro"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(rptest::read_file(img) == pristine) << "the ,ro image changed";
  // A writable one: the probe file comes and goes, nothing else changes.
  r = analyze(sh_quote(img));
  EXPECT_EQ(r.status, 0) << r.err;
  auto check = fsck(img);
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(files_of(img), before);
  EXPECT_NE(antest::run("mdir -b -i " + sh_quote(img) + " '::/$$$TEMP$.$$$'", dir()).status, 0);
}

TEST_F(ReportSafety, AnImageAnotherProgramHoldsIsNotWritten) {
  fs::path img = dir() / "held.img";
  ASSERT_EQ(make_random_image(dir(), img, "-F 16 -s 4", 20480, safety_tree(3)), "");
  std::string pristine = rptest::read_file(img);
  // A lock by another process (flock(1) holds it while it sleeps).
  fs::path ready = dir() / "locked";
  std::string holder = "flock -x " + sh_quote(img) + " sh -c 'touch " + sh_quote(ready) +
                       "; sleep 31.25' >/dev/null 2>&1 & echo $!";
  auto h = antest::run(holder, dir());
  ASSERT_EQ(h.status, 0);
  for (int i = 0; i < 200 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));
  auto r = command("--report " + sh_quote(img));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is in use"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("locked by another program"), std::string::npos) << r.err;
  auto list = command("--list-drives " + sh_quote(img));
  EXPECT_NE(list.out.find("held.img in-use"), std::string::npos) << list.out;
  // Reading and the analysis still work.
  EXPECT_EQ(command("--table " + sh_quote(img)).status, 0);
  EXPECT_EQ(analyze(sh_quote(img)).status, 0);
  antest::run("pkill -f 'sleep 31.25' ; kill " + h.out, dir());
  // The lock goes with the holder's exit, which the kill does not wait for.
  for (int i = 0;
       i < 500 && antest::run("flock -n -x " + sh_quote(img) + " true", dir()).status != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(rptest::read_file(img) == pristine) << "the locked image changed";
  // Free again: the report is written.
  EXPECT_EQ(command("--report " + sh_quote(img)).status, 0);
  EXPECT_EQ(fsck(img).status, 0);
}

TEST_F(ReportSafety, LoopDevicesAndTheirBackingFilesAreNotWritten) {
  fs::path img = dir() / "loop.img";
  ASSERT_EQ(make_random_image(dir(), img, "-F 16 -s 4", 20480, safety_tree(3)), "");
  auto l = antest::run("losetup -f --show " + sh_quote(img), dir());
  if (l.status != 0) GTEST_SKIP() << "no loop device here: " << l.err;
  std::string loop = l.out.substr(0, l.out.find('\n'));
  std::string pristine = rptest::read_file(img);
  // The image file that backs a loop device.
  auto r = command("--report " + sh_quote(img));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("backs the loop device " + loop), std::string::npos) << r.err;
  // The loop device, while another process holds it with O_EXCL, as the
  // kernel holds a mounted file system.
  int holder = ::open(loop.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(holder, 0) << loop;
  r = command("--report " + sh_quote(loop));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("mounted or held by another program"), std::string::npos) << r.err;
  ::close(holder);
  antest::run("losetup -d " + sh_quote(loop), dir());
  EXPECT_TRUE(rptest::read_file(img) == pristine) << "the image behind the loop device changed";
}

TEST_F(ReportSafety, TwoReportsAtOnceLeaveACleanVolume) {
  fs::path img = dir() / "twice.img";
  ASSERT_EQ(make_random_image(dir(), img, "-F 16 -s 4", 20480, safety_tree(40)), "");
  auto before = files_of(img);
  std::string cmd = "cd " + sh_quote(dir()) + "; (" + drexa() + " --report --all " + sh_quote(img) +
                    " >a.out 2>&1; echo $? >a.st) & (" + drexa() + " --report --all " +
                    sh_quote(img) + " >b.out 2>&1; echo $? >b.st) & wait";
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(antest::run(cmd, dir()).status, 0);
    int a = std::stoi(rptest::read_file(dir() / "a.st")),
        b = std::stoi(rptest::read_file(dir() / "b.st"));
    EXPECT_TRUE((a == 0 || a == 2) && (b == 0 || b == 2)) << a << " " << b;
    EXPECT_TRUE(a == 0 || b == 0) << rptest::read_file(dir() / "a.out")
                                  << rptest::read_file(dir() / "b.out");
    auto check = fsck(img);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(files_of(img), before);
  }
}

// The write hook stops every write after the k-th. For every k from 0 until
// the run writes everything (status 0 and a volume fsck.fat finds nothing
// to say about), once with no report on the drive and once replacing an old
// one: the image holds only what the allowed findings describe and every
// other file is whole; status 0 holds the whole sorted report and no
// DREXA.TMP; status 2 prints one line that names what failed and every
// report file it leaves. A headless Directory Report stopped at a failing k
// shows the failure's window after the disk error.
TEST_F(ReportSafety, StoppedAfterAnyWriteTheVolumeIsAtWorstLosingClustersAndTheStatusIsTrue) {
  fs::path base = dir() / "base.img", img = dir() / "stop.img";
  ASSERT_EQ(make_random_image(dir(), base, "-F 16 -s 4", 20480, safety_tree(12)), "");
  auto before = files_of(base);
  std::vector<int> failing;  // budgets at which the command failed
  std::vector<int> dirty_whole;  // budgets with a whole report on a volume left dirty
  for (bool old_report : {false, true}) {
    if (old_report) {
      ASSERT_EQ(command("--report " + sh_quote(base)).status, 0);
    }
    std::string pristine = rptest::read_file(base);
    // The whole report, from a run that every write went through.
    std::ofstream(img, std::ios::binary).write(pristine.data(), std::streamsize(pristine.size()));
    ASSERT_EQ(command("--report --all " + sh_quote(img)).status, 0);
    std::string whole;
    ASSERT_TRUE(file_of(img, "\\DRREPORT.TXT", whole));
    ASSERT_GT(whole.size(), 243u + 12u * 151u);
    int k = 0, completed = -1;
    for (; k < 5000 && (completed < 0 || k <= completed + 2); ++k) {
      const std::string at =
          "stopped after write " + std::to_string(k) + (old_report ? ", replacing a report" : "");
      std::ofstream(img, std::ios::binary).write(pristine.data(), std::streamsize(pristine.size()));
      auto r = command("--report --all " + sh_quote(img),
                       "DREXA_TEST_WRITE_BUDGET=" + std::to_string(k));
      auto check = fsck(img);
      EXPECT_EQ(unexpected_findings(check.out), "") << at << "\n" << check.out;
      EXPECT_EQ(files_of(img), before) << at;
      std::string report, temp;
      const bool has_report = file_of(img, "\\DRREPORT.TXT", report);
      const bool has_temp = file_of(img, "\\DREXA.TMP", temp);
      if (r.status == 0) {
        EXPECT_TRUE(has_report && report == whole) << at << ": status 0 without the whole report";
        EXPECT_FALSE(has_temp) << at << ": status 0 with DREXA.TMP left";
        EXPECT_EQ(check.status, 0) << at << ": status 0 on a volume fsck.fat faults\n" << check.out;
        EXPECT_EQ(r.err, "") << at;
        if (check.status == 0 && completed < 0) completed = k;
        continue;
      }
      // A whole report whose last write, the clean-shutdown mark, failed: the
      // volume stays marked dirty, and the run fails with one line saying so.
      if (has_report && report == whole && !has_temp && check.status != 0 &&
          r.err == "drexa: the report is whole, but C: (" + img.string() +
                       ") was left marked dirty (its clean-shutdown mark could not be "
                       "written); fsck.fat -a clears it\n") {
        EXPECT_EQ(r.status, 2) << at;
        dirty_whole.push_back(k);
        continue;
      }
      EXPECT_EQ(r.status, 2) << at << "\n" << r.err;
      failing.push_back(k);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << at << "\n" << r.err;
      EXPECT_EQ(r.err.rfind("drexa: ", 0), 0u) << at << "\n" << r.err;
      EXPECT_GT(r.err.size(), 20u) << at << "\n" << r.err;
      // Every failure here is the hook's write fault: the writable image is
      // never said to be write-protected, whichever write failed first.
      EXPECT_EQ(r.err.find("write-protected"), std::string::npos) << at << "\n" << r.err;
      if (has_temp) {
        EXPECT_NE(r.err.find("C:\\DREXA.TMP"), std::string::npos) << at << "\n" << r.err;
      }
      if (has_report && report != whole) {
        EXPECT_NE(r.err.find("C:\\DRREPORT.TXT"), std::string::npos) << at << "\n" << r.err;
      }
    }
    EXPECT_GT(completed, 20) << "the report wrote less than the test expects";
    // The last write of a run is the clean-shutdown mark: its k is one of them.
    EXPECT_FALSE(dirty_whole.empty()) << "no run left a whole report on a dirty volume";
    dirty_whole.clear();
    EXPECT_LT(k, 5000);
  }
  // The interactive report at four of the failing budgets (past the first
  // few writes, which the compressed-drive probe makes first there): the
  // device's disk error, then the window of the step that failed.
  std::sort(failing.begin(), failing.end());
  failing.erase(std::unique(failing.begin(), failing.end()), failing.end());
  std::erase_if(failing, [](int k) { return k < 8; });
  ASSERT_GE(failing.size(), 4u);
  std::string pristine = rptest::read_file(base);
  for (std::size_t i = 0; i < 4; ++i) {
    int k = failing[i * (failing.size() - 1) / 3];
    std::ofstream(img, std::ios::binary).write(pristine.data(), std::streamsize(pristine.size()));
    fs::path screen = dir() / "screen.txt";
    fs::remove(screen);
    std::ofstream(dir() / "steps.txt")
        << "expect Version 01.36\nkey enter\nexpect .INI file can not be found\nkey enter\n"
           "expect Directory Report\nkey alt+r\nexpect Which directory\nkey alt+r\n"
           "expect ready to\nkey enter\nexpect Disk Error\nkey enter\nexpect Unable to\n"
           "dump "
        << screen.string() << "\n";
    auto r = command("--script " + sh_quote(dir() / "steps.txt") + " " + sh_quote(img),
                     "DREXA_TEST_WRITE_BUDGET=" + std::to_string(k));
    EXPECT_EQ(r.status, 0) << "budget " << k << "\n" << r.err;
    std::string shown = rptest::read_file(screen);
    EXPECT_NE(shown.find("Error"), std::string::npos) << "budget " << k << "\n" << shown;
    EXPECT_NE(shown.find("Extended Info."), std::string::npos) << "budget " << k << "\n" << shown;
    EXPECT_EQ(shown.find("Complete"), std::string::npos) << "budget " << k << "\n" << shown;
  }
}
// Killed (SIGKILL) at 120 moments spread over a report run.
TEST_F(ReportSafety, KilledAtAnyMomentTheVolumeIsAtWorstLosingClusters) {
  fs::path base = dir() / "base.img", img = dir() / "kill.img";
  ASSERT_EQ(make_random_image(dir(), base, "-F 16 -s 4", 20480, safety_tree(60)), "");
  auto before = files_of(base);
  std::string fresh = rptest::read_file(base);
  ASSERT_EQ(command("--report " + sh_quote(base)).status, 0);
  std::string with_report = rptest::read_file(base);
  std::string exe = (prog() / "drexa").string(), imgs = img.string();
  auto start = [&]() {
    pid_t pid = 0;
    std::vector<char*> argv = {exe.data(), const_cast<char*>("--report"),
                               const_cast<char*>("--all"), imgs.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  };
  // How long a run takes here: the shortest of three, so the kills land
  // inside a run however the machine's load varies.
  int64_t run_us = INT64_MAX;
  for (int i = 0; i < 3; ++i) {
    std::ofstream(img, std::ios::binary).write(fresh.data(), std::streamsize(fresh.size()));
    auto t0 = std::chrono::steady_clock::now();
    int st = 0;
    waitpid(start(), &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    run_us = std::min<int64_t>(run_us, std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count());
  }
  int st = 0;
  std::mt19937 rng(12345);
  int killed = 0;
  for (int i = 0; i < 120; ++i) {
    const std::string& pristine = i % 2 ? with_report : fresh;
    std::ofstream(img, std::ios::binary).write(pristine.data(), std::streamsize(pristine.size()));
    auto at = std::chrono::microseconds(rng() % uint64_t(run_us + 1));
    pid_t pid = start();
    std::this_thread::sleep_for(at);
    ::kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    killed += WIFSIGNALED(st);
    // A run that ended before its kill was shorter than the time measured
    // (the machine got faster): the next kills land within that.
    if (WIFEXITED(st)) run_us = std::max<int64_t>(1, std::min<int64_t>(run_us, at.count()));
    auto check = fsck(img);
    EXPECT_EQ(unexpected_findings(check.out), "")
        << "killed after " << at.count() << " us of " << run_us << "\n"
        << check.out;
    EXPECT_EQ(files_of(img), before) << "killed after " << at.count() << " us";
  }
  EXPECT_GT(killed, 60) << "most runs must be stopped by the kill, not finish first";
}

}  // namespace
