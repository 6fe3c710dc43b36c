// The command-line format advice: `drexa --advise [--size SIZE] [--json]
// [--drive L:] PATH...`. The shared walk of the drive, with the names of its
// files and directories as they are outside DOS, feeds the tree tally
// (advise.h); then one row per FAT type and cluster size that mkfs.fat makes
// for SIZE, the drive's own format beside them, the recommendation and the
// mkfs.fat command that makes it. Nothing is written, nothing is run.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/advise.h"
#include "analysis/command_output.h"
#include "analysis/commands.h"
#include "analysis/drive_walk.h"
#include "analysis/fat_names.h"
#include "analysis/path_list.h"
#include "analysis/slack_table.h"
#include "diskinfo/drive_characteristics.h"
#include "pc/codepage.h"
#include "pc/dos/dos.h"
#include "pc/dos/mounted.h"
#include "util/numfmt.h"

namespace analysis {

namespace {

constexpr std::size_t kProblemPathsShown = 5;  // per problem on standard error
constexpr std::size_t kProblemPathWidth = 80;  // characters of each too long path named there

// A path named on standard error, at most `width` characters: a longer one
// is shortened from the left and starts with "...", so its deepest part
// shows; the cut falls between two UTF-8 characters.
std::string shown_problem_path(std::string_view path, std::size_t width) {
  auto continuation = [](char c) { return (uint8_t(c) & 0xC0) == 0x80; };
  std::size_t characters = 0;
  for (char c : path) characters += !continuation(c);
  if (characters <= width) return std::string(path);
  std::size_t from = path.size(), kept = 0;
  while (from > 0 && kept < width - 3)
    if (!continuation(path[--from])) ++kept;
  return "..." + std::string(path.substr(from));
}

// The walk's side: the tally, and the long path of every directory met, by
// its DOS path, so that a listing knows the name its directory goes by.
struct AdviseRun {
  TreeTally tally;
  std::unordered_map<std::string, std::string> long_dirs;  // "C:\DOCS" -> "Docs"
  std::string dos_dir;                                     // the listing's DOS path
  std::string long_dir;                                    // and its long path
  std::string name;                                        // scratch
};
AdviseRun run;

void advise_listing(void*, const char* dir) {
  run.dos_dir = dir;
  auto it = run.long_dirs.find(run.dos_dir);
  if (it != run.long_dirs.end()) {
    run.long_dir = std::move(it->second);
    run.long_dirs.erase(it);
  } else if (run.dos_dir.size() <= 2) {
    run.long_dir.clear();
  } else {
    // Not met as an entry (no long name known): the DOS path itself.
    run.long_dir = pc::codepage::printable_cp437(std::string_view(run.dos_dir).substr(3));
    for (char& c : run.long_dir)
      if (c == '\\') c = '/';
  }
  tally_directory(run.tally, run.long_dir);
}

void advise_entry(void*, const pc::dos::FindRecord& rec) {
  if (!pc::dos::find_long_name(rec, run.name)) run.name = pc::codepage::printable_cp437(rec.name());
  const bool is_dir = (rec.attribute() & pc::dos::kAttrDirectory) != 0;
  if (is_dir) {
    std::string child = run.long_dir.empty() ? run.name : run.long_dir + "/" + run.name;
    run.long_dirs[run.dos_dir + "\\" + rec.name()] = std::move(child);
  }
  tally_entry(run.tally, run.name, is_dir, is_dir ? 0 : pc::dos::find_true_size(rec),
              pc::dos::find_short_only(rec));
}

bool advise_record(void*, const PathRecord&, uint64_t) {
  return true;
}

// ---- what the rows are measured against --------------------------------------

uint32_t boot_u16(int at) {
  return uint32_t(diskinfo::bootsector[at] | diskinfo::bootsector[at + 1] << 8);
}
uint32_t boot_u32(int at) {
  return boot_u16(at) | boot_u16(at + 2) << 16;
}

// The drive's own format as its boot sector and its free space say.
bool own_layout(const pc::dos::Mounted& m, FatLayout& l) {
  const std::string& fs = m.info.fs;
  if (fs != "FAT12" && fs != "FAT16" && fs != "FAT32") return false;
  l = FatLayout{};
  l.fat_type = fs == "FAT12" ? 12 : fs == "FAT16" ? 16 : 32;
  l.sectors_per_cluster = diskinfo::bootsector[13];
  if (boot_u16(11) != kSectorBytes) return false;
  l.reserved_sectors = boot_u16(14);
  l.fats = diskinfo::bootsector[16];
  l.root_entries = l.fat_type == 32 ? 0 : boot_u16(17);
  l.fat_sectors = boot_u16(22) ? boot_u16(22) : boot_u32(36);
  l.total_sectors = boot_u16(19) ? boot_u16(19) : boot_u32(32);
  l.clusters = figures.total_clusters;
  l.made = true;
  return true;
}

// A word for the shell: quoted unless it is plain.
std::string shell_word(const std::string& s) {
  bool plain = !s.empty();
  for (char c : s)
    plain &= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::strchr("+-./_=:,@%", c) != nullptr;
  if (plain) return s;
  std::string o = "'";
  for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return o + "'";
}

// A path as mkfs.fat's operand: one that starts with '-' would be read as an
// option, "./" before it keeps it a file name.
std::string target_word(const std::string& path) {
  return shell_word(!path.empty() && path[0] == '-' ? "./" + path : path);
}

// The command that makes a row's volume, or "" with the reason in `why`.
std::string mkfs_command(const pc::dos::Mounted& m, const FatLayout& l, uint64_t size_bytes,
                         const std::string& label, std::string& why) {
  std::string cmd =
      "mkfs.fat -F " + std::to_string(l.fat_type) + " -s " + std::to_string(l.sectors_per_cluster);
  if (!label.empty()) cmd += " -n " + shell_word(pc::codepage::printable_cp437(label));
  const pc::dos::DriveInfo& i = m.info;
  const std::string blocks = std::to_string(size_bytes / 1024);
  if (i.fs == "host") return cmd + " DEVICE " + blocks;
  std::string path = i.path;
  std::size_t hash = path.rfind('#');
  char room[32], want[32];
  if (i.first_sector != 0) {
    // Inside its partition only, never the whole disk: the partition table
    // and the other partitions stay as they are.
    if (hash != std::string::npos) path.resize(hash);
    if (size_bytes > i.device_bytes) {
      why = "the partition holds " + std::string(commafmt64(i.device_bytes, room)) +
            " bytes: a larger volume cannot be made in it";
      return "";
    }
    return cmd + " --offset=" + std::to_string(i.first_sector) + " " + target_word(path) + " " +
           blocks;
  }
  // mkfs.fat makes a volume larger than its file or device with only a
  // warning, and that volume cannot be read back: no command for it.
  if (size_bytes > i.device_bytes) {
    why = pc::codepage::printable_host(path) + " holds " +
          std::string(commafmt64(i.device_bytes, room)) + " bytes: a volume of " +
          commafmt64(size_bytes, want) + " bytes cannot be made in it";
    return "";
  }
  cmd += " " + target_word(path);
  // Without a size mkfs.fat fills the whole file or device.
  if (size_bytes != i.device_bytes) cmd += " " + blocks;
  return cmd;
}

// ---- output ------------------------------------------------------------------

struct Advice {
  char letter = 'C';
  uint64_t size_bytes = 0;
  std::vector<AdviceRow> rows;
  int best = -1;
  int current = -1;  // the row of the drive's own format
  int mkfs_default = -1;
  std::string command, no_command;
};

const char* type_name(int t) {
  return t == 12 ? "FAT12" : t == 16 ? "FAT16" : "FAT32";
}

// `width`: the characters each named path is shortened to, 0 to name it whole.
void print_problems(const char* one, const char* more, const NameProblem& p,
                    const std::string& prefix, std::size_t width = 0) {
  if (p.count == 0) return;
  char n[32];
  std::string line =
      std::string("drexa: ") + commafmt64(p.count, n) + " " + (p.count == 1 ? one : more) + ":";
  for (std::size_t i = 0; i < p.paths.size() && i < kProblemPathsShown; ++i)
    line += (i ? ", " : " ") +
            pc::codepage::printable_host(width ? shown_problem_path(prefix + p.paths[i], width)
                                               : prefix + p.paths[i]);
  line += p.count > kProblemPathsShown ? ", ...\n" : "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string host_prefix(char letter) {
  const pc::dos::Mounted* m = pc::dos::mounted(letter - 'A');
  if (m && m->info.fs == "host") return m->info.path + "/";
  return "/";
}

void print_text(const Advice& a) {
  const TreeTally& t = run.tally;
  char s[32], b[32], c[32], d[32], e[32];
  std::printf("Drive %c:  %s files in %s directories, %s bytes\n", a.letter, commafmt64(t.files, s),
              commafmt64(t.directories, b), commafmt64(t.bytes, c));
  std::printf("A fresh volume of %s bytes, 512-byte sectors, as mkfs.fat makes it:\n\n",
              commafmt64(a.size_bytes, s));
  std::printf(
      "  FAT    Cluster       Clusters      FAT bytes   Root entries     Tree bytes    Free "
      "after\n");
  std::printf("  %s\n", std::string(92, '-').c_str());
  for (int i = 0; i < int(a.rows.size()); ++i) {
    const AdviceRow& r = a.rows[std::size_t(i)];
    const FatLayout& l = r.layout;
    std::string root = "-";
    if (l.fat_type != 32)
      root = std::string(commafmt64(r.root_entries_used, d)) + "/" + commafmt64(l.root_entries, e);
    std::string free_after;
    if (r.free_after_bytes >= 0)
      free_after = commafmt64(uint64_t(r.free_after_bytes), e);
    else
      free_after = std::string("-") + commafmt64(uint64_t(-r.free_after_bytes), e);
    std::string notes;
    if (i == a.best) notes += "  recommended";
    if (r.current) notes += "  current";
    if (r.mkfs_default) notes += "  mkfs default";
    if (!r.fits) notes += r.free_after_bytes < 0 ? "  does not fit" : "  root full";
    std::printf("%c %-5s %9s %14s %14s %14s %14s %13s%s\n", i == a.best ? '>' : ' ',
                type_name(l.fat_type), commafmt64(l.cluster_bytes(), s), commafmt64(l.clusters, b),
                commafmt64(l.fat_bytes(), c), root.c_str(),
                commafmt64(r.tree_clusters * l.cluster_bytes(), d), free_after.c_str(),
                notes.c_str());
  }
  std::printf("  %s\n", std::string(92, '-').c_str());
  const AdviceRow& best = a.rows[std::size_t(a.best)];
  std::printf("Recommended: %s with %s-byte clusters.\n", type_name(best.layout.fat_type),
              commafmt64(best.layout.cluster_bytes(), s));
  std::printf("  %s bytes free after the copy", commafmt64(uint64_t(best.free_after_bytes), b));
  auto saving = [&](int row, const char* against) {
    if (row < 0) return;
    const AdviceRow& r = a.rows[std::size_t(row)];
    if (!r.fits) {
      // No saving against a volume the tree does not go onto.
      if (r.free_after_bytes < 0)
        std::printf(",\n  %s does not hold the tree: it falls short by %s bytes", against,
                    commafmt64(uint64_t(-r.free_after_bytes), s));
      else
        std::printf(",\n  %s does not hold the tree: its root is full", against);
      return;
    }
    int64_t v = best.free_after_bytes - r.free_after_bytes;
    std::printf(",\n  %s bytes %s than %s", commafmt64(uint64_t(v < 0 ? -v : v), s),
                v < 0 ? "less" : "more", against);
  };
  saving(a.current, "the drive's current format");
  saving(a.mkfs_default, "mkfs.fat's default");
  std::printf(".\n");
  if (!a.command.empty()) {
    std::string line = "Command: " + pc::codepage::printable_host(a.command) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  } else
    std::printf("No command: %s.\n", a.no_command.c_str());
}

void print_problem_json(const char* key, const NameProblem& p, const std::string& prefix) {
  std::printf("\"%s\":{\"count\":%llu,\"paths\":[", key, (unsigned long long)p.count);
  for (std::size_t i = 0; i < p.paths.size(); ++i)
    std::printf("%s%s", i ? "," : "", json_utf8_string(prefix + p.paths[i]).c_str());
  std::printf("]}");
}

void print_json(const Advice& a, const WalkResult& result) {
  const TreeTally& t = run.tally;
  std::printf("{");
  print_json_identity(a.letter);
  std::printf("\"size\":%llu,\"files\":%llu,\"directories\":%llu,\"bytes\":%llu,\"rows\":[",
              (unsigned long long)a.size_bytes, (unsigned long long)t.files,
              (unsigned long long)t.directories, (unsigned long long)t.bytes);
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    const AdviceRow& r = a.rows[i];
    const FatLayout& l = r.layout;
    std::string root_entries = "null", root_used = "null";
    if (l.fat_type != 32) {
      root_entries = std::to_string(l.root_entries);
      root_used = std::to_string(r.root_entries_used);
    }
    std::printf(
        "%s{\"fat_type\":%d,\"cluster_size\":%u,\"clusters\":%llu,\"fat_bytes\":%llu,"
        "\"reserved_sectors\":%u,\"fat_sectors\":%llu,\"tree_bytes\":%llu,"
        "\"free_after_bytes\":%lld,\"root_entries\":%s,\"root_entries_used\":%s,\"fits\":%s,"
        "\"mkfs_default\":%s,\"current\":%s}",
        i ? "," : "", l.fat_type, l.cluster_bytes(), (unsigned long long)l.clusters,
        (unsigned long long)l.fat_bytes(), l.reserved_sectors, (unsigned long long)l.fat_sectors,
        (unsigned long long)(r.tree_clusters * l.cluster_bytes()), (long long)r.free_after_bytes,
        root_entries.c_str(), root_used.c_str(), r.fits ? "true" : "false",
        r.mkfs_default ? "true" : "false", r.current ? "true" : "false");
  }
  const AdviceRow& best = a.rows[std::size_t(a.best)];
  // A saving only against a row the tree fits; null, and false beside it,
  // when it does not; both null when there is no such row.
  auto saving = [&](int row) {
    if (row < 0 || !a.rows[std::size_t(row)].fits) return std::string("null");
    return std::to_string(best.free_after_bytes - a.rows[std::size_t(row)].free_after_bytes);
  };
  auto fits = [&](int row) {
    if (row < 0) return "null";
    return a.rows[std::size_t(row)].fits ? "true" : "false";
  };
  std::printf(
      "],\"recommendation\":{\"fat_type\":%d,\"cluster_size\":%u,\"free_after_bytes\":%lld,"
      "\"saving_vs_current\":%s,\"current_fits\":%s,\"saving_vs_default\":%s,"
      "\"default_fits\":%s,\"command\":%s},",
      best.layout.fat_type, best.layout.cluster_bytes(), (long long)best.free_after_bytes,
      saving(a.current).c_str(), fits(a.current), saving(a.mkfs_default).c_str(),
      fits(a.mkfs_default), a.command.empty() ? "null" : json_utf8_string(a.command).c_str());
  const std::string prefix = host_prefix(a.letter);
  std::printf("\"warnings\":{");
  print_problem_json("case_clashes", t.case_clashes, prefix);
  std::printf(",");
  print_problem_json("big_files", t.big_files, prefix);
  std::printf(",");
  print_problem_json("forbidden_names", t.forbidden, prefix);
  std::printf(",");
  print_problem_json("long_paths", t.long_paths, prefix);
  std::printf("},");
  print_json_completeness(result);
  std::printf("}\n");
}

}  // namespace

int advise_command(const host::Options& options) {
  const int drive0 = options.drive0 >= 0 ? options.drive0 : pc::dos::get_default_drive();
  const char letter = char('A' + drive0);
  std::string why;
  if (!measure_drive(drive0, why)) return command_failure(why);
  const pc::dos::Mounted* m = pc::dos::mounted(drive0);
  if (!m) return command_failure(std::string("drive ") + letter + ": is not mounted");
  const bool fat = m->info.fs != "host";
  const std::string label = fat ? drive_label(letter) : std::string();

  run = AdviseRun{};
  tally_start(run.tally, !label.empty());
  WalkSink sink;
  sink.record = &advise_record;
  sink.listing = &advise_listing;
  sink.entry = &advise_entry;
  walk_drive(drive0, sink);
  WalkResult result = finish_walk(nullptr);
  tally_finish(run.tally);
  run.long_dirs.clear();
  print_walk_notes(result, "advice");
  if (result.outcome == WalkOutcome::kFailed) return command_failure(result.failure);
  const std::string prefix = host_prefix(letter);
  print_problems("name differs only by case from another in its directory",
                 "names differ only by case from another in their directory",
                 run.tally.case_clashes, prefix);
  print_problems("file of 4 GiB or more cannot go onto FAT (left out)",
                 "files of 4 GiB or more cannot go onto FAT (left out)", run.tally.big_files,
                 prefix);
  print_problems("name holds characters FAT forbids", "names hold characters FAT forbids",
                 run.tally.forbidden, prefix);
  print_problems("path is longer than 255 characters", "paths are longer than 255 characters",
                 run.tally.long_paths, prefix, kProblemPathWidth);

  Advice a;
  a.letter = letter;
  a.size_bytes = options.size_bytes ? options.size_bytes
                 : fat              ? m->info.size_bytes
                                    : figures.disk_bytes;
  a.rows = advice_rows(run.tally, a.size_bytes);
  char n[32];
  if (a.rows.empty() && a.size_bytes / kSectorBytes > kMaxSectors)
    return command_failure(std::string(commafmt64(a.size_bytes, n)) +
                           " bytes is too large for a FAT volume of 512-byte sectors "
                           "(at most 4,294,967,295 sectors)");
  if (a.rows.empty())
    return command_failure(std::string(commafmt64(a.size_bytes, n)) +
                           " bytes is too small for any FAT volume mkfs.fat makes");

  // The drive's own format, when the advice is for a volume of its size.
  FatLayout own;
  if (fat && a.size_bytes == m->info.size_bytes && own_layout(*m, own)) {
    AdviceRow cur = measure_row(run.tally, own);
    cur.current = true;
    for (int i = 0; i < int(a.rows.size()); ++i) {
      const FatLayout& l = a.rows[std::size_t(i)].layout;
      if (l.fat_type == own.fat_type && l.sectors_per_cluster == own.sectors_per_cluster &&
          l.clusters == own.clusters && l.root_entries == own.root_entries &&
          l.fat_sectors == own.fat_sectors) {
        a.current = i;
        a.rows[std::size_t(i)].current = true;
      }
    }
    if (a.current < 0) {
      // A layout mkfs.fat would not make here: a row of its own, compared
      // with but never recommended (no command makes it).
      cur.layout.valid = false;
      a.rows.push_back(cur);
      a.current = int(a.rows.size()) - 1;
    }
  }
  for (int i = 0; i < int(a.rows.size()); ++i)
    if (a.rows[std::size_t(i)].mkfs_default) a.mkfs_default = i;
  a.best = recommended_row(a.rows);
  if (a.best < 0) {
    int64_t most = INT64_MIN;
    for (const AdviceRow& r : a.rows)
      if (r.layout.valid && r.free_after_bytes > most) most = r.free_after_bytes;
    if (most >= 0)
      return command_failure(
          "the tree fits no volume of " + std::string(commafmt64(a.size_bytes, n)) +
          " bytes: its root has more entries than any FAT12 or FAT16 root holds");
    char short_by[32];
    return command_failure(
        "the tree fits no volume of " + std::string(commafmt64(a.size_bytes, n)) +
        " bytes: the best layout falls short by " + commafmt64(uint64_t(-most), short_by) +
        " bytes");
  }
  a.command =
      mkfs_command(*m, a.rows[std::size_t(a.best)].layout, a.size_bytes, label, a.no_command);

  if (options.json)
    print_json(a, result);
  else
    print_text(a);
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return command_failure(std::string("cannot write the advice to standard output: ") +
                           std::strerror(errno));
  return walk_status(result);
}

}  // namespace analysis
