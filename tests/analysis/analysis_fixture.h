// Fixtures for the analysis tests: a private temporary directory, a listed
// tree of files made into FAT images with mkfs.fat, mmd, mcopy and mattrib
// (or into a host directory), the slack rows computed independently from the
// list of sizes, running the real binary, and a small JSON reader for the
// one object that --table --json prints.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace antest {

namespace fs = std::filesystem;

inline std::string sh_quote(const std::string& s) {
  std::string o = "'";
  for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return o + "'";
}

struct Command {
  int status = -1;
  std::string out, err;
};

// Runs a shell command with its output captured in files of the directory.
inline Command run(const std::string& cmd, const fs::path& dir) {
  fs::path out = dir / "cmd.out", err = dir / "cmd.err";
  int raw = std::system((cmd + " >" + sh_quote(out) + " 2>" + sh_quote(err)).c_str());
  Command c;
  c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream o(out, std::ios::binary), e(err, std::ios::binary);
  std::stringstream so, se;
  so << o.rdbuf();
  se << e.rdbuf();
  c.out = so.str();
  c.err = se.str();
  return c;
}

// How to run the program as a user without permission to read a locked
// directory: as it is when the tests do not run as root, through setpriv
// when they do; "" with `skip` set when privileges cannot be dropped.
inline std::string unprivileged(bool& skip) {
  skip = false;
  if (::geteuid() != 0) return " ";
  if (run("setpriv --reuid=nobody --regid=nogroup --clear-groups true", "/tmp").status == 0)
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  skip = true;
  return "";
}

// The program drive's work layers left in a state directory (the runs set
// XDG_STATE_HOME to it): each run removes its own at exit. -1 when no run
// made its layer there.
inline int work_layers(const fs::path& state) {
  if (!fs::exists(state / "drexa" / "lock")) return -1;
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(state / "drexa", ec))
    if (e.path().filename().string().rfind("run-", 0) == 0) ++n;
  return n;
}

class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("drexa-analysis-") + std::to_string(::getpid()) + "-" +
                       (info ? std::string(info->test_suite_name()) + "-" + info->name() : "x");
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One entry of a listed tree: a directory (size < 0) or a file.
struct Entry {
  std::string path;   // DOS-style with '/', "DIR/SUB/NAME.EXT"
  int64_t size = -1;  // -1: a directory
  std::string attrs;  // mattrib flags: "h", "r", "s"
};

// The tree every image test uses: empty files, files of exactly one cluster
// and one byte more, 64K and more, hidden and read-only files, a deep and a
// wide directory, and a directory with an extension.
inline std::vector<Entry> standard_tree(uint32_t cluster) {
  std::vector<Entry> t;
  t.push_back({"EMPTY.TXT", 0, ""});
  t.push_back({"ONE.BIN", int64_t(cluster), ""});
  t.push_back({"ONEPLUS.BIN", int64_t(cluster) + 1, ""});
  t.push_back({"BIG64K.BIN", 65536, ""});
  t.push_back({"BIG64K1.BIN", 65537, ""});
  t.push_back({"LARGE.DAT", 200000, ""});
  t.push_back({"HIDDEN.SYS", 777, "h"});
  t.push_back({"READONLY.TXT", 4097, "r"});
  t.push_back({"SYSTEM.BIN", 513, "s"});
  t.push_back({"NOEXT", 511, ""});
  t.push_back({"DOCS", -1, ""});
  t.push_back({"DOCS/A.TXT", 100, ""});
  t.push_back({"DOCS/EMPTY", 0, ""});
  t.push_back({"OLD.DIR", -1, ""});
  t.push_back({"OLD.DIR/KEEP.TXT", 12345, ""});
  t.push_back({"OLD.DIR/INNER", -1, ""});
  t.push_back({"OLD.DIR/INNER/DEEP.BIN", 8193, ""});
  t.push_back({"EMPTYDIR", -1, ""});
  std::string deep;
  for (int i = 1; i <= 8; ++i) {
    deep += (i > 1 ? "/" : "") + std::string("LEVEL") + std::to_string(i);
    t.push_back({deep, -1, ""});
    t.push_back({deep + "/F" + std::to_string(i) + ".DAT", int64_t(1000 * i + i), ""});
  }
  t.push_back({"WIDE", -1, ""});
  for (int i = 0; i < 150; ++i)
    t.push_back({"WIDE/W" + std::to_string(i) + ".TXT", int64_t((i * 997) % 3000), ""});
  t.push_back({"Long file name.text", 2222, ""});  // a long name: its slots are no files
  return t;
}

// A tree 30 levels deep (by default) of long names with blanks and mixed
// case, far beyond DOS's 64-character paths: files at every level, a
// directory with an extension every tenth level, and two leaves at the
// bottom whose paths differ only in their last component.
inline std::vector<Entry> deep_tree(int depth = 30) {
  std::vector<Entry> t;
  t.push_back({"Read Me First.txt", 1234, ""});
  std::string dir;
  for (int i = 1; i <= depth; ++i) {
    char level[40], file[40], notes[24];
    std::snprintf(level, sizeof level, "Level %02d of a Deep Tree", i);
    std::snprintf(file, sizeof file, "/File %02d with Blanks.Data", i);
    std::snprintf(notes, sizeof notes, "/notes%02d.txt", i);
    dir += (i > 1 ? "/" : "") + std::string(level);
    t.push_back({dir, -1, ""});
    t.push_back({dir + file, int64_t(1000 * i + 7 * i * i), ""});
    t.push_back({dir + notes, int64_t(37 * i), ""});
    if (i % 10 == 0) {
      t.push_back({dir + "/Old Stuff.Dir", -1, ""});
      t.push_back({dir + "/Old Stuff.Dir/Kept Inside.Bin", int64_t(4096 * i + 17 * i), ""});
    }
  }
  t.push_back({dir + "/Leaf Alpha", -1, ""});
  t.push_back({dir + "/Leaf Alpha/Alpha Data.Bin", 70001, ""});
  t.push_back({dir + "/Leaf Beta", -1, ""});
  t.push_back({dir + "/Leaf Beta/Beta Data.Bin", 3, ""});
  return t;
}

// Writes the tree below `root` on the host.
inline void write_host_tree(const fs::path& root, const std::vector<Entry>& tree) {
  for (const Entry& e : tree) {
    fs::path p = root / e.path;
    if (e.size < 0) {
      fs::create_directories(p);
      continue;
    }
    std::ofstream f(p, std::ios::binary);
    std::string chunk(4096, 'x');
    for (int64_t left = e.size; left > 0; left -= int64_t(chunk.size()))
      f.write(chunk.data(), std::streamsize(std::min<int64_t>(left, int64_t(chunk.size()))));
  }
}

// The tree copied into a FAT volume with mmd, mcopy and mattrib; `target` is
// what mtools' -i takes ("disk.img" or "disk.img@@OFFSET").
inline std::string fill_image(const fs::path& dir, const std::string& target,
                              const std::vector<Entry>& tree) {
  fs::path src = dir / "src";
  fs::remove_all(src);
  fs::create_directories(src);
  write_host_tree(src, tree);
  std::string cmds;
  for (const Entry& e : tree) {
    std::string dos = "::/" + e.path;
    if (e.size < 0)
      cmds += "mmd -i " + sh_quote(target) + " " + sh_quote(dos) + " && ";
    else
      cmds += "mcopy -i " + sh_quote(target) + " " + sh_quote(src / e.path) + " " + sh_quote(dos) +
              " && ";
    for (char a : e.attrs)
      cmds += "mattrib -i " + sh_quote(target) + " +" + a + " " + sh_quote(dos) + " && ";
  }
  cmds += "true";
  auto r = run("export MTOOLS_NO_VFAT=0; " + cmds, dir);
  if (r.status != 0) return "mtools: " + r.err;
  return "";
}

// mkfs.fat with the options, then the tree written on the host and copied
// in whole with one recursive `mcopy -s`, as a user fills a volume from Linux.
inline std::string make_image_recursive(const fs::path& dir, const fs::path& image,
                                        const std::string& mkfs, int size_kib,
                                        const std::vector<Entry>& tree) {
  fs::remove(image);
  auto r = run("mkfs.fat -C " + mkfs + " " + sh_quote(image) + " " + std::to_string(size_kib), dir);
  if (r.status != 0) return "mkfs.fat: " + r.err;
  fs::path src = dir / "src";
  fs::remove_all(src);
  fs::create_directories(src);
  write_host_tree(src, tree);
  r = run("cd " + sh_quote(src) + " && MTOOLS_NO_VFAT=0 mcopy -s -i " + sh_quote(image) + " * ::/",
          dir);
  if (r.status != 0) return "mcopy -s: " + r.err;
  return "";
}

// The DOS paths mtools gave the tree's long names: "Level 01 of a Deep Tree/
// File 01 with Blanks.Data" -> "LEVEL0~1/FILE01~1.DAT", read from `mdir -/`.
inline std::map<std::string, std::string> short_paths(const fs::path& dir, const fs::path& image) {
  std::map<std::string, std::string> out;  // long path -> short path ("" for the root)
  out[""] = "";
  Command c = run("mdir -/ -a -i " + sh_quote(image) + " ::/", dir);
  std::istringstream in(c.out);
  std::string line, current;  // the long path of the directory being listed
  const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} +[0-9]{1,2}:[0-9]{2}");
  while (std::getline(in, line)) {
    if (line.rfind("Directory for ::/", 0) == 0) {
      current = line.substr(17);
      if (!current.empty() && current.back() == '/') current.pop_back();
      continue;
    }
    std::smatch m;
    if (line.size() < 13 || !std::regex_search(line, m, stamp)) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    std::string base = trim(line.substr(0, 8)), ext = trim(line.substr(9, 3));
    if (base == "." || base == "..") continue;
    std::string dos = ext.empty() ? base : base + "." + ext;
    std::string rest = m.suffix().str();
    std::size_t b = rest.find_first_not_of(' ');
    std::string name = b == std::string::npos ? dos : rest.substr(b);
    std::string path = current.empty() ? name : current + "/" + name;
    std::string parent = out[current];
    out[path] = parent.empty() ? dos : parent + "/" + dos;
  }
  return out;
}

// mkfs.fat with the options, then the tree copied in. Returns "" or the
// failing command's error.
inline std::string make_image(const fs::path& dir, const fs::path& image, const std::string& mkfs,
                              int size_kib, const std::vector<Entry>& tree) {
  fs::remove(image);
  auto r = run("mkfs.fat -C " + mkfs + " " + sh_quote(image) + " " + std::to_string(size_kib), dir);
  if (r.status != 0) return "mkfs.fat: " + r.err;
  return fill_image(dir, image.string(), tree);
}

// A chain of directories `depth` levels deep (D\D\D...) in a FAT16 volume
// made by mkfs.fat with one 512-byte sector per cluster, one cluster per
// level, written by scripts/nested_chain.py (mtools takes no path this long).
// `files` puts a file F.DAT of the given size at a level (0 = the root,
// depth = the deepest). Check the result with fsck.fat -n.
inline std::string make_nested_image(const fs::path& dir, const fs::path& image, int depth,
                                     const std::map<int, uint32_t>& files) {
  uint64_t clusters = uint64_t(depth);
  for (const auto& [level, size] : files) clusters += (size + 511) / 512;
  // At least the 4,085 clusters of FAT16, and room for both FATs.
  uint64_t kib = std::max<uint64_t>(2600, clusters / 2 + clusters / 128 + 300);
  fs::remove(image);
  auto r = run("mkfs.fat -F 16 -S 512 -s 1 -C " + sh_quote(image) + " " + std::to_string(kib), dir);
  if (r.status != 0) return "mkfs.fat: " + r.err;
  std::string cmd = "python3 " +
                    sh_quote(std::string(DREXA_SOURCE_DIR) + "/scripts/nested_chain.py") + " " +
                    sh_quote(image) + " " + std::to_string(depth);
  for (const auto& [level, size] : files)
    cmd += " " + std::to_string(level) + "=" + std::to_string(size);
  r = run(cmd, dir);
  if (r.status != 0) return "nested_chain.py: " + r.err;
  return "";
}

// A whole-disk image: an MBR made by sfdisk with one primary FAT partition
// per entry, each formatted by mkfs.fat at its offset and filled.
struct Partition {
  std::string mkfs;
  int kib = 0;
  std::vector<Entry> tree;
  uint64_t start_sector = 0;  // filled in
};
inline std::string make_disk(const fs::path& dir, const fs::path& image,
                             std::vector<Partition>& parts) {
  fs::remove(image);
  uint64_t sector = 2048;
  std::string layout = "label: dos\n";
  for (Partition& p : parts) {
    p.start_sector = sector;
    layout +=
        "start=" + std::to_string(sector) + ", size=" + std::to_string(p.kib * 2) + ", type=6\n";
    sector += uint64_t(p.kib) * 2;
  }
  auto r = run("truncate -s " + std::to_string((sector + 2048) * 512) + " " + sh_quote(image) +
                   " && printf " + sh_quote(layout) + " | sfdisk -q " + sh_quote(image),
               dir);
  if (r.status != 0) return "sfdisk: " + r.err;
  for (Partition& p : parts) {
    std::string off = std::to_string(p.start_sector);
    r = run("mkfs.fat " + p.mkfs + " --offset " + off + " -h " + off + " " + sh_quote(image) + " " +
                std::to_string(p.kib),
            dir);
    if (r.status != 0) return "mkfs.fat: " + r.err;
    std::string e =
        fill_image(dir, image.string() + "@@" + std::to_string(p.start_sector * 512), p.tree);
    if (!e.empty()) return e;
  }
  return "";
}

// One partition copied out to its own file (for fsck.fat).
inline fs::path extract_partition(const fs::path& dir, const fs::path& image, const Partition& p,
                                  const std::string& name) {
  fs::path out = dir / name;
  run("dd if=" + sh_quote(image) + " of=" + sh_quote(out) + " bs=512 skip=" +
          std::to_string(p.start_sector) + " count=" + std::to_string(p.kib * 2) + " status=none",
      dir);
  return out;
}

// The seven rows, from the list of sizes alone.
struct ExpectedRow {
  uint64_t cluster_size = 0, clusters = 0, allocated = 0, slack = 0, small = 0;
  double percent = 0;
};
struct Expected {
  std::vector<ExpectedRow> rows;
  uint64_t files = 0, directories = 0, bytes = 0;
};
inline Expected expected_rows(const std::vector<Entry>& tree) {
  Expected x;
  for (uint64_t z : {512u, 2048u, 4096u, 8192u, 16384u, 32768u, 65536u}) {
    ExpectedRow r;
    r.cluster_size = z;
    x.rows.push_back(r);
  }
  for (const Entry& e : tree) {
    if (e.size < 0) {
      ++x.directories;
      continue;
    }
    ++x.files;
    x.bytes += uint64_t(e.size);
    for (auto& r : x.rows) {
      uint64_t f = uint64_t(e.size);
      uint64_t n = (f + r.cluster_size - 1) / r.cluster_size;
      r.clusters += n;
      r.slack += n * r.cluster_size - f;
      if (f < r.cluster_size) ++r.small;
    }
  }
  for (auto& r : x.rows) {
    r.clusters += x.directories;
    r.allocated = r.clusters * r.cluster_size;
    r.percent = r.allocated ? 100.0 * double(r.slack) / double(r.allocated) : 0.0;
  }
  return x;
}

// ---- a reader for the one JSON object of --table --json ------------------------

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool b = false;
  double num = 0;
  std::string text;  // numbers keep their text (exact 64-bit values)
  std::vector<Json> items;
  std::map<std::string, Json> fields;
  std::vector<std::string> order;  // field names in order

  const Json& operator[](const std::string& k) const {
    static const Json none;
    auto it = fields.find(k);
    return it == fields.end() ? none : it->second;
  }
  uint64_t u64() const { return std::strtoull(text.c_str(), nullptr, 10); }
};

class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}
  bool parse(Json& out) {
    if (!value(out)) return false;
    ws();
    return i_ == s_.size();
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
      ++i_;
  }
  bool lit(const char* w) {
    std::size_t n = std::char_traits<char>::length(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  bool str(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\') ++i_;
      if (i_ < s_.size()) out += s_[i_++];
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool value(Json& v) {
    ws();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      v.kind = Json::kObject;
      ++i_;
      ws();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        ws();
        std::string k;
        if (!str(k)) return false;
        ws();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        Json item;
        if (!value(item)) return false;
        if (v.fields.count(k)) return false;  // a field twice
        v.order.push_back(k);
        v.fields[k] = item;
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    if (c == '[') {
      v.kind = Json::kArray;
      ++i_;
      ws();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        Json item;
        if (!value(item)) return false;
        v.items.push_back(item);
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '"') {
      v.kind = Json::kString;
      return str(v.text);
    }
    if (lit("true")) return v.kind = Json::kBool, v.b = true, true;
    if (lit("false")) return v.kind = Json::kBool, v.b = false, true;
    if (lit("null")) return true;
    std::size_t start = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                              s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E' || s_[i_] == '+'))
      ++i_;
    if (start == i_) return false;
    v.kind = Json::kNumber;
    v.text = s_.substr(start, i_ - start);
    v.num = std::strtod(v.text.c_str(), nullptr);
    return true;
  }
  const std::string& s_;
  std::size_t i_ = 0;
};

// `drexa --table --json ARGS`; fails the test when the output of a complete
// (status 0) or partial (status 1) result is no JSON object.
inline Json table_json(const fs::path& dir, const std::string& args, Command* cmd = nullptr) {
  Command c = run(sh_quote(DREXA_BINARY) + " --table --json " + args, dir);
  if (cmd) *cmd = c;
  Json j;
  if (c.status == 0 || c.status == 1) {
    JsonParser p(c.out);
    EXPECT_TRUE(p.parse(j)) << "not one JSON object: " << c.out;
  }
  return j;
}

// "X/Y clusters" from fsck.fat -v -n.
inline bool fsck_clusters(const fs::path& dir, const fs::path& image, uint64_t& used,
                          uint64_t& total) {
  Command c = run("fsck.fat -v -n " + sh_quote(image), dir);
  std::string all = c.out + c.err;
  std::size_t p = all.rfind(" clusters");
  if (p == std::string::npos) return false;
  std::size_t slash = all.rfind('/', p);
  std::size_t start = all.rfind(' ', slash);
  if (slash == std::string::npos || start == std::string::npos) return false;
  used = std::strtoull(all.c_str() + start + 1, nullptr, 10);
  total = std::strtoull(all.c_str() + slash + 1, nullptr, 10);
  return true;
}

}  // namespace antest
