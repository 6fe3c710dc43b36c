// Block devices of the virtual PC: 512-byte sectors read and written by LBA.
// An image file or a host block device is the bottom layer; a partition view
// is a bounded window on another device. BIOS disk reads and the FAT volume
// of a partition share the same device object (std::shared_ptr).
//
//   std::string error;
//   auto disk = pc::disk::ImageFile::open("disk.img", /*want_write=*/true, error);
//   if (!disk) report(error);
//   std::array<uint8_t, 512> mbr;
//   if (disk->read(0, 1, mbr) == pc::disk::IoStatus::kOk) ...
//   auto part = std::make_shared<pc::disk::PartitionView>(disk, 2048, 65536);
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pc::disk {

constexpr uint32_t kSectorBytes = 512;

enum class IoStatus : uint8_t {
  kOk,
  kOutOfRange,  // a sector past the end of the device (BIOS: sector not found)
  kIoError,     // the host refused or failed the transfer (BIOS: read/write fault)
  kReadOnly,    // a write to a read-only device (BIOS: write protected)
};
const char* io_status_text(IoStatus status);

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  virtual uint64_t sector_count() const = 0;
  // `out` / `in` must hold count × 512 bytes. A transfer that would reach past
  // the end fails as a whole with kOutOfRange and moves nothing. Reads may
  // come from several threads at once (the volume check shares its work).
  virtual IoStatus read(uint64_t lba, uint32_t count, std::span<uint8_t> out) = 0;
  virtual IoStatus write(uint64_t lba, uint32_t count, std::span<const uint8_t> in) = 0;
  virtual bool read_only() const = 0;
  // For messages: the host path, with "#N" for partition N.
  virtual const std::string& path() const = 0;
  // Takes the device for this process's writes until it is closed; false
  // with a one-line reason when another process has it. Called before the
  // first write of a run; a device without a host behind it has no rival.
  virtual bool lock_exclusive(std::string& why) {
    (void)why;
    return true;
  }
  // Whether another process has the device now (the test of lock_exclusive,
  // holding nothing afterwards); the reason in `why`.
  virtual bool in_use(std::string& why) {
    (void)why;
    return false;
  }
  // Whether something other than this object changed the device since it
  // was opened or since accept_changes() (an image file's modification time
  // and size; not every device can tell).
  virtual bool changed_elsewhere() { return false; }
  virtual void accept_changes() {}
  // When the device's contents last changed (an image file's modification
  // time, ns since the epoch); -1 when the device cannot tell.
  virtual int64_t modified_ns() { return -1; }
};

// A host image file or block device. The size is the file's length (or the
// device's BLKGETSIZE64) rounded down to whole sectors; nothing is ever
// written beyond it, and the file is never extended.
class ImageFile final : public BlockDevice {
 public:
  // With want_write, opens read-write and falls back to read-only when the
  // host only allows reading (read_only() tells). nullptr + error on failure.
  static std::shared_ptr<ImageFile> open(const std::string& path, bool want_write,
                                         std::string& error);
  ~ImageFile() override;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  uint64_t sector_count() const override { return sector_count_; }
  IoStatus read(uint64_t lba, uint32_t count, std::span<uint8_t> out) override;
  IoStatus write(uint64_t lba, uint32_t count, std::span<const uint8_t> in) override;
  bool read_only() const override { return read_only_; }
  const std::string& path() const override { return path_; }
  bool is_block_device() const { return block_device_; }
  uint64_t size_bytes() const { return size_bytes_; }  // the exact host size
  // An image file: an exclusive flock, refused while another process holds a
  // lock on it or a loop device is backed by it. A block device: reopened
  // with O_EXCL, refused while the kernel has it mounted or another program
  // holds it exclusively. Held until the device is closed.
  bool lock_exclusive(std::string& why) override;
  bool in_use(std::string& why) override;
  bool changed_elsewhere() override;
  void accept_changes() override;
  int64_t modified_ns() override;

 private:
  ImageFile() = default;
  struct Stamp {
    int64_t mtime_ns = 0;
    int64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stamp() const;
  Stamp known_{};                // after our own last write
  bool rival(std::string& why);  // another holder, tested without keeping anything
  int fd_ = -1;
  bool locked_ = false;
  uint64_t sector_count_ = 0;
  uint64_t size_bytes_ = 0;
  bool read_only_ = true;
  bool block_device_ = false;
  std::string path_;
};

// Sectors [first, first + count) of another device, clipped to its end.
class PartitionView final : public BlockDevice {
 public:
  PartitionView(std::shared_ptr<BlockDevice> base, uint64_t first, uint64_t count,
                std::string path);
  uint64_t sector_count() const override { return count_; }
  IoStatus read(uint64_t lba, uint32_t count, std::span<uint8_t> out) override;
  IoStatus write(uint64_t lba, uint32_t count, std::span<const uint8_t> in) override;
  bool read_only() const override { return read_only_ || base_->read_only(); }
  const std::string& path() const override { return path_; }
  bool lock_exclusive(std::string& why) override { return base_->lock_exclusive(why); }
  bool in_use(std::string& why) override { return base_->in_use(why); }
  bool changed_elsewhere() override { return base_->changed_elsewhere(); }
  void accept_changes() override { base_->accept_changes(); }
  int64_t modified_ns() override { return base_->modified_ns(); }
  uint64_t first_sector() const { return first_; }
  const std::shared_ptr<BlockDevice>& base() const { return base_; }
  void set_read_only(bool on) { read_only_ = on; }

 private:
  std::shared_ptr<BlockDevice> base_;
  uint64_t first_ = 0;
  uint64_t count_ = 0;
  bool read_only_ = false;
  std::string path_;
};

// A read-only mount of any device: every write fails with kReadOnly.
class ReadOnlyView final : public BlockDevice {
 public:
  explicit ReadOnlyView(std::shared_ptr<BlockDevice> base) : base_(std::move(base)) {}
  uint64_t sector_count() const override { return base_->sector_count(); }
  IoStatus read(uint64_t lba, uint32_t count, std::span<uint8_t> out) override {
    return base_->read(lba, count, out);
  }
  IoStatus write(uint64_t, uint32_t, std::span<const uint8_t>) override {
    return IoStatus::kReadOnly;
  }
  bool read_only() const override { return true; }
  const std::string& path() const override { return base_->path(); }
  bool lock_exclusive(std::string& why) override {
    why = "it is write-protected";
    return false;
  }
  bool in_use(std::string& why) override { return base_->in_use(why); }
  bool changed_elsewhere() override { return base_->changed_elsewhere(); }
  void accept_changes() override { base_->accept_changes(); }
  int64_t modified_ns() override { return base_->modified_ns(); }

 private:
  std::shared_ptr<BlockDevice> base_;
};

}  // namespace pc::disk
