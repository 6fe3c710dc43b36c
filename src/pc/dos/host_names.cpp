/*
 * Tests whether a host name already stands as a DOS name, and keeps a directory's aliases in a
 * sorted table. New aliases gather unsorted in a pending pool, which commit() merges into the
 * sorted one. Lookups bisect the sorted pool alone, so a batch of set() calls needs one commit()
 * to show.
 */
#include "pc/dos/host_names.h"

namespace pc::dos {

bool exact_name(std::string_view host, FcbName& f) {
  bool ascii = true, lower = false;
  for (char c : host) {
    ascii &= uint8_t(c) < 0x80;
    lower |= c >= 'a' && c <= 'z';
  }
  // Twelve is 8 + dot + 3; it bounds ASCII names only, since UTF-8 may spend several bytes on a
  // character.
  if (ascii && (host.size() > 12 || lower)) return false;
  if (!host_name_fits(host, f)) return false;
  return ascii || cp437_to_utf8(fcb_to_dotted(f)) == host;
}

const FcbName* AliasTable::find(std::string_view host) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), host,
                             [&](const Item& i, std::string_view h) { return key(bytes_, i) < h; });
  // The pointer lasts until a commit() with pending aliases replaces items_.
  return it != items_.end() && key(bytes_, *it) == host ? &it->name : nullptr;
}

void AliasTable::set(std::string_view host, const FcbName& name) {
  pending_.push_back(Item{uint32_t(pending_bytes_.size()), uint32_t(host.size()), name});
  pending_bytes_.append(host);
}

void AliasTable::commit() {
  if (pending_.empty()) return;
  // The last alias given to a host name counts.
  std::stable_sort(pending_.begin(), pending_.end(), [&](const Item& a, const Item& b) {
    return key(pending_bytes_, a) < key(pending_bytes_, b);
  });
  std::string bytes;
  bytes.reserve(bytes_.size() + pending_bytes_.size());
  std::vector<Item> items;
  items.reserve(items_.size() + pending_.size());
  auto keep = [&](const std::string& from, const Item& i) {
    // Offsets count from their own pool, so each is taken anew before the bytes are appended.
    items.push_back(Item{uint32_t(bytes.size()), i.len, i.name});
    bytes.append(key(from, i));
  };
  // Held a, c and pending b, c1, c2 (both for c) merge to a, b, c2: c1 is skipped, then the held
  // c.
  std::size_t a = 0, p = 0;
  while (a < items_.size() || p < pending_.size()) {
    if (p < pending_.size() && p + 1 < pending_.size() &&
        key(pending_bytes_, pending_[p]) == key(pending_bytes_, pending_[p + 1])) {
      ++p;  // a later one of the same name follows
      continue;
    }
    if (p == pending_.size() ||
        (a < items_.size() && key(bytes_, items_[a]) < key(pending_bytes_, pending_[p]))) {
      keep(bytes_, items_[a++]);
    } else {
      if (a < items_.size() && key(bytes_, items_[a]) == key(pending_bytes_, pending_[p])) ++a;
      keep(pending_bytes_, pending_[p++]);
    }
  }
  bytes_ = std::move(bytes);
  items_ = std::move(items);
  pending_bytes_ = {};
  pending_ = {};
}

}  // namespace pc::dos
