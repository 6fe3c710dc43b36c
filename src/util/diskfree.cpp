// MISC: a drive's free bytes, and the compressed-drive probe run before an
// analysis: compression marks in the boot sector, else one cluster written to
// a probe file must take exactly one cluster of the free space.
#include "util/diskfree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "diskinfo/drive_characteristics.h"
#include "frame/handlers.h"
#include "pc/dos/dos.h"

namespace util {

uint64_t getdrivefree64(int drive0) {
  pc::dos::DiskFree d = pc::dos::get_disk_free(drive0 + 1);
  if (d.sectors_per_cluster == 0xFFFF) return 0;
  return uint64_t(d.avail_clusters) * d.bytes_per_sector * d.sectors_per_cluster;
}

uint32_t getdrivefree(int drive0) {
  // More than 4 GiB free is "a lot", never a wrapped small figure.
  uint64_t free = getdrivefree64(drive0);
  return free > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(free);
}

namespace {

bool mark_at(int offset, const char* mark) {
  std::size_t n = std::strlen(mark);
  return std::memcmp(diskinfo::bootsector.data() + offset, mark, n) == 0;
}

}  // namespace

namespace {

int probe(int drive0) {
  const bool read = diskinfo::read_boot_sector(drive0) != 0;
  if (read && (mark_at(0x2B, "COMPRESSED") || mark_at(0x2B, "STACKER") || mark_at(0x03, "MSDBL") ||
               mark_at(0x03, "MSDRV")))
    return kProbeCompressed;
  // A host directory drive shares its host file system with every other
  // process, so its free space moves on its own and one cluster written
  // proves nothing; the probe writes nothing into the user's directory there.
  if (read && mark_at(0x36, "HOST    ")) return kProbePlain;

  pc::dos::DiskFree d = pc::dos::get_disk_free(drive0 + 1);
  if (d.sectors_per_cluster == 0xFFFF) return kProbeUnmeasurable;
  const uint32_t cluster = uint32_t(d.sectors_per_cluster) * d.bytes_per_sector;
  if (cluster == 0) return kProbeUnmeasurable;
  auto* buffer = static_cast<uint8_t*>(std::calloc(cluster, 1));
  if (!buffer) return kProbeNoMemory;

  // 64-bit: the difference below must not be spoilt by a wrapped figure.
  const uint64_t before = getdrivefree64(drive0);
  if (before == 0) {
    std::free(buffer);
    return kProbeUnmeasurable;
  }
  char path[20];
  std::snprintf(path, sizeof path, "%c:\\$$$TEMP$.$$$", char('A' + drive0));
  pc::dos::HandleResult h = pc::dos::create(path, 0);
  if (h.error != pc::dos::kOk) {
    std::free(buffer);
    return kProbePlain;
  }
  std::memset(buffer, 0xFF, cluster);
  pc::dos::CountResult wr = pc::dos::write(h.handle, std::span<const uint8_t>(buffer, cluster));
  std::free(buffer);
  // The probe has no window of its own: a write, close or remove that fails
  // shows as the answer (the file's cluster was not measured) and the probe
  // file goes as far as the drive lets it.
  if (wr.error != pc::dos::kOk || wr.count != cluster) {
    (void)pc::dos::close(h.handle);
    (void)pc::dos::remove(path);
    return kProbePlain;
  }
  if (pc::dos::close(h.handle) != pc::dos::kOk) {
    (void)pc::dos::remove(path);
    return kProbeUnmeasurable;
  }
  const uint64_t after = getdrivefree64(drive0);
  if (pc::dos::remove(path) != pc::dos::kOk) return kProbeUnmeasurable;
  if (after == 0) return kProbeUnmeasurable;
  return before - after == cluster ? kProbePlain : kProbeCompressed;
}

}  // namespace

int probecompressed(int drive0) {
  // The probe answers every failure through its result: a write-protected
  // drive refuses the probe file quietly instead of opening the disk-error
  // window.
  uint8_t silent = frame::handlers.silentdiskerror;
  frame::handlers.silentdiskerror = 1;
  int answer = probe(drive0);
  frame::handlers.silentdiskerror = silent;
  return answer;
}

}  // namespace util
