// The floppy drive without a diskette: every access is "not ready".
#include <vector>

#include "pc/bios_disk.h"
#include "pc/dos/drive.h"

namespace pc::dos {
namespace {

// The directory and file calls return kNotReady and leave their output arguments untouched, so a
// caller must test the result before it uses a cursor, entry or file.
class EmptyDrive : public Drive {
 public:
  explicit EmptyDrive(int bios) : bios_(bios) {}
  // This call cannot report an error, so it gives a fixed id; the first call made with that id
  // then fails.
  DirId root() const override { return 0; }
  Error begin_dir(const DirRef&, uint64_t&) override { return kNotReady; }
  Error next_entry(uint64_t&, DirEntry&) override { return kNotReady; }
  Error lookup(const DirRef&, const FcbName&, DirEntry&) override { return kNotReady; }
  Error open(const DirRef&, const FcbName&, uint8_t, std::unique_ptr<File>&) override {
    return kNotReady;
  }
  Error create(const DirRef&, const FcbName&, uint8_t, bool, std::unique_ptr<File>&) override {
    return kNotReady;
  }
  Error remove(const DirRef&, const FcbName&) override { return kNotReady; }
  Error rename(const DirRef&, const FcbName&, const DirRef&, const FcbName&) override {
    return kNotReady;
  }
  Error set_attributes(const DirRef&, const FcbName&, uint8_t) override { return kNotReady; }
  Error make_directory(const DirRef&, const FcbName&) override { return kNotReady; }
  Error remove_directory(const DirRef&, const FcbName&) override { return kNotReady; }
  Error geometry(DriveGeometry&) override { return kNotReady; }
  // The BIOS result is dropped, so the caller gets kNotReady whatever the disk call says. A
  // negative drive number or a count outside 1 to 255 skips the BIOS: a request for 256 sectors
  // does not reach it.
  Error read_sectors(uint64_t sector, uint32_t count, std::span<uint8_t> out) override {
    // DOS asks the BIOS, which finds no diskette.
    if (bios_ >= 0 && count > 0 && count <= 255)
      pc::bios::read_lba(uint8_t(bios_), sector, count, out);
    return kNotReady;
  }
  std::string label() override { return {}; }

 private:
  int bios_ = -1;
};

}  // namespace

std::unique_ptr<Drive> make_empty_drive(int bios) {
  return std::make_unique<EmptyDrive>(bios);
}

}  // namespace pc::dos
