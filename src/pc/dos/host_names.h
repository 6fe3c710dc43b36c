// Names and aliases of a host directory drive: which host names are 8.3 DOS
// names as they stand, and the DOS names (upper-cased names, then stable
// NAME~n.EXT aliases) given to the rest. An alias, once given, stays with its
// host name for the run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pc/dos/dos_names.h"

namespace pc::dos {

// An entry whose DOS name is not its host name as it stands; its host name
// lies in a pool of names (no string of its own per entry).
struct Named {
  uint32_t at = 0;
  uint32_t len = 0;
  FcbName name{};
  bool named = false;
};
struct NamePool {
  std::string bytes;
  std::vector<Named> items;  // by host name
  void add(std::string_view host) {
    items.push_back(Named{uint32_t(bytes.size()), uint32_t(host.size()), {}, false});
    bytes.append(host);
  }
  std::string_view host(const Named& o) const { return {bytes.data() + o.at, o.len}; }
  void sort() {
    std::sort(items.begin(), items.end(),
              [&](const Named& a, const Named& b) { return host(a) < host(b); });
  }
  const Named* find(std::string_view h) const {
    auto it = std::lower_bound(items.begin(), items.end(), h,
                               [&](const Named& o, std::string_view v) { return host(o) < v; });
    return it != items.end() && host(*it) == h ? &*it : nullptr;
  }
};

// The aliases given in one directory, kept for the run: host name -> DOS
// name, the host names in one pool of bytes, sorted (an alias costs its host
// name's length and 20 bytes).
class AliasTable {
 public:
  // The alias given to a host name, or null.
  const FcbName* find(std::string_view host) const;
  // Gives (or gives anew) the alias of a host name; find() sees it after
  // commit().
  void set(std::string_view host, const FcbName& name);
  void commit();
  bool empty() const { return items_.empty() && pending_.empty(); }
  std::size_t size() const { return items_.size(); }

 private:
  struct Item {
    uint32_t at = 0;
    uint32_t len = 0;
    FcbName name{};
  };
  std::string_view key(const std::string& bytes, const Item& i) const {
    return {bytes.data() + i.at, i.len};
  }
  std::string bytes_;
  std::vector<Item> items_;  // by host name
  std::string pending_bytes_;
  std::vector<Item> pending_;  // in the order given
};

// Whether a host name is an 8.3 DOS name as it stands (in upper case), with
// its 11-byte form.
bool exact_name(std::string_view host, FcbName& f);

// Gives DOS names to the entries whose host name is not one as it stands
// (`odd`, in host-name order): names that fit once upper-cased first, then
// the aliases given before, then new aliases. `taken(f)` says whether an
// entry holds the name f as its own host name. The aliases given are kept
// for the run, so an alias depends only on the entries seen when it was
// first given.
template <class Taken>
void name_odd(NamePool& pool, AliasTable& aliases, Taken taken) {
  std::vector<Named>& odd = pool.items;
  // Names that fit once upper-cased: the first in host-name order of those
  // that fit the same way takes it (a stable sort keeps that order).
  std::vector<std::pair<FcbName, uint32_t>> fit;
  for (uint32_t k = 0; k < odd.size(); ++k) {
    FcbName f;
    if (host_name_fits(pool.host(odd[k]), f)) fit.push_back({f, k});
  }
  std::stable_sort(fit.begin(), fit.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FcbName> upper;  // given here, in order
  for (std::size_t i = 0; i < fit.size(); ++i) {
    if (i > 0 && fit[i].first == fit[i - 1].first) continue;
    if (taken(fit[i].first)) continue;
    odd[fit[i].second].name = fit[i].first;
    odd[fit[i].second].named = true;
    upper.push_back(fit[i].first);
  }
  fit = {};
  std::set<FcbName> given;  // in the passes below
  auto give = [&](Named& o, const FcbName& f) {
    if (given.count(f) || std::binary_search(upper.begin(), upper.end(), f) || taken(f))
      return false;
    given.insert(f);
    o.name = f;
    o.named = true;
    return true;
  };
  for (auto& o : odd) {
    if (o.named) continue;
    if (const FcbName* a = aliases.find(pool.host(o))) give(o, *a);
  }
  // Every number below a basis's next one is given or taken already.
  std::map<std::pair<std::string, std::string>, unsigned> next;
  for (auto& o : odd) {
    if (o.named) continue;
    std::string base, ext;
    alias_basis(pool.host(o), base, ext);
    unsigned& n = next.try_emplace({base, ext}, 1u).first->second;
    for (; n < 1000000 && !o.named; ++n) give(o, alias_name(base, ext, n));
    aliases.set(pool.host(o), o.name);
  }
  aliases.commit();
}

}  // namespace pc::dos
