// The format advice (advise.h): the tree's needs per cluster size, then one
// row per mkfs.fat layout of the size.
#include "analysis/advise.h"

#include <algorithm>

#include "analysis/fat_names.h"

namespace analysis {

namespace {

static_assert(kClusterSectorChoices[0] == 1 && kClusterSectorChoices[7] == 128 &&
              kSectorBytes == 512);          // cluster i holds 512 << i bytes
constexpr std::size_t kProblemPaths = 1000;  // paths kept per problem; the count goes on

void note(NameProblem& p, std::string path) {
  if (p.paths.size() < kProblemPaths) p.paths.push_back(std::move(path));
  ++p.count;
}

std::string child_path(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty()) p += '/';
  p += name;
  return p;
}

// The name lower-cased (ASCII), hashed (FNV-1a); never 0.
uint64_t folded_hash(std::string_view name) {
  uint64_t h = 14695981039346656037ull;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    h = (h ^ c) * 1099511628211ull;
  }
  return h ? h : 1;
}

// Adds a hash to the listing's table; false when it is there already (a
// name that differs from one before only by case).
bool insert_folded(TreeTally& t, uint64_t h) {
  if ((t.folded_count + 1) * 2 > t.folded.size()) {
    std::vector<uint64_t> old;
    old.swap(t.folded);
    t.folded.assign(old.empty() ? 64 : old.size() * 2, 0);
    t.folded_count = 0;
    for (uint64_t v : old)
      if (v) insert_folded(t, v);
  }
  const std::size_t mask = t.folded.size() - 1;
  for (std::size_t i = std::size_t(h) & mask;; i = (i + 1) & mask) {
    if (t.folded[i] == h) return false;
    if (t.folded[i] == 0) {
      t.folded[i] = h;
      ++t.folded_count;
      return true;
    }
  }
}

void close_listing(TreeTally& t) {
  if (!t.open) return;
  t.open = false;
  if (t.in_root) {
    t.root_entries += t.entries;
    return;
  }
  for (int i = 0; i < kClusterChoices; ++i)
    t.dir_clusters[std::size_t(i)] +=
        directory_clusters(t.entries, kClusterSectorChoices[i] * kSectorBytes);
}

}  // namespace

void tally_start(TreeTally& t, bool has_label) {
  t = TreeTally{};
  t.root_entries = has_label ? 1 : 0;
}

void tally_directory(TreeTally& t, std::string_view path) {
  close_listing(t);
  t.open = true;
  t.in_root = path.empty();
  t.dir.assign(path);
  t.dir_units = utf16_units(path);
  t.entries = t.in_root ? 0 : 2;  // "." and ".."
  // The table is kept for the next listing; a large one is given back.
  if (t.folded.size() > 4096)
    std::vector<uint64_t>().swap(t.folded);
  else
    std::fill(t.folded.begin(), t.folded.end(), 0);
  t.folded_count = 0;
  if (!t.in_root) ++t.directories;
}

void tally_entry(TreeTally& t, std::string_view name, bool is_directory, uint64_t size,
                 bool stored_short) {
  if (!t.open) return;
  // The path is made only for a name that has something to say.
  if (!is_directory && size > kFatFileLimit) {
    note(t.big_files, child_path(t.dir, name));
    return;
  }
  t.entries += stored_short ? 1 : name_entries(name);
  if (!insert_folded(t, folded_hash(name))) note(t.case_clashes, child_path(t.dir, name));
  if (has_forbidden_character(name)) note(t.forbidden, child_path(t.dir, name));
  if (t.dir_units + (t.dir.empty() ? 0 : 1) + utf16_units(name) > kMaxFatPath)
    note(t.long_paths, child_path(t.dir, name));
  if (is_directory) return;
  ++t.files;
  t.bytes += size;
  for (int i = 0; i < kClusterChoices; ++i) {
    // Clusters of 512 << i bytes.
    const int shift = 9 + i;
    t.file_clusters[std::size_t(i)] += (size + (uint64_t(1) << shift) - 1) >> shift;
  }
}

void tally_finish(TreeTally& t) {
  close_listing(t);
  std::vector<uint64_t>().swap(t.folded);
  t.folded_count = 0;
}

AdviceRow measure_row(const TreeTally& t, const FatLayout& l) {
  AdviceRow r;
  r.layout = l;
  int i = 0;
  while (i < kClusterChoices && kClusterSectorChoices[i] != l.sectors_per_cluster) ++i;
  if (i == kClusterChoices) return r;
  const uint32_t z = l.cluster_bytes();
  r.root_entries_used = t.root_entries;
  r.tree_clusters = t.file_clusters[std::size_t(i)] + t.dir_clusters[std::size_t(i)];
  // The FAT32 root is a chain in the data area like any directory, and
  // mkfs.fat gives it its first cluster even when it stays empty.
  if (l.fat_type == 32) r.tree_clusters += directory_clusters(t.root_entries, z);
  r.free_after_bytes = (int64_t(l.clusters) - int64_t(r.tree_clusters)) * int64_t(z);
  r.fits = r.free_after_bytes >= 0 && (l.fat_type == 32 || t.root_entries <= l.root_entries);
  return r;
}

std::vector<AdviceRow> advice_rows(const TreeTally& t, uint64_t size_bytes) {
  std::vector<AdviceRow> rows;
  const MkfsChoice d = mkfs_default(size_bytes);
  for (int type : {12, 16, 32}) {
    for (uint32_t spc : kClusterSectorChoices) {
      FatLayout l;
      if (!mkfs_layout(size_bytes, type, spc, l) || !l.valid) continue;
      AdviceRow r = measure_row(t, l);
      r.mkfs_default = type == d.fat_type && spc == d.sectors_per_cluster;
      rows.push_back(r);
    }
  }
  return rows;
}

int recommended_row(const std::vector<AdviceRow>& rows) {
  int best = -1;
  for (int i = 0; i < int(rows.size()); ++i) {
    const AdviceRow& r = rows[std::size_t(i)];
    if (!r.fits || !r.layout.valid) continue;
    if (best < 0) {
      best = i;
      continue;
    }
    const AdviceRow& b = rows[std::size_t(best)];
    if (r.free_after_bytes > b.free_after_bytes ||
        (r.free_after_bytes == b.free_after_bytes &&
         r.layout.cluster_bytes() > b.layout.cluster_bytes()))
      best = i;
  }
  return best;
}

bool parse_size(std::string_view text, uint64_t& bytes) {
  if (text.empty()) return false;
  uint64_t v = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (v > (uint64_t(1) << 62) / 10) return false;
    v = v * 10 + uint64_t(text[i] - '0');
  }
  if (i == 0) return false;
  int shift = 0;
  if (i < text.size()) {
    switch (text[i]) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      case 'T':
      case 't':
        shift = 40;
        break;
      default:
        return false;
    }
    if (++i != text.size()) return false;
  }
  if (v == 0 || v > (uint64_t(1) << 62) >> shift) return false;
  bytes = v << shift;
  return true;
}

}  // namespace analysis
