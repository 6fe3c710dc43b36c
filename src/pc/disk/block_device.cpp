#include "pc/disk/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc::disk {

const char* io_status_text(IoStatus status) {
  switch (status) {
    case IoStatus::kOk:
      return "ok";
    case IoStatus::kOutOfRange:
      return "sector past the end of the disk";
    case IoStatus::kIoError:
      return "input/output error";
    case IoStatus::kReadOnly:
      return "disk is read-only";
  }
  return "unknown";
}

namespace {

// A transfer of count sectors at lba fits a device of `sectors` sectors and
// a buffer of `bytes` bytes.
bool fits(uint64_t lba, uint32_t count, uint64_t sectors, size_t bytes) {
  // The order matters: lba <= sectors keeps the subtraction from wrapping. With 100 sectors, lba
  // 98 and count 3 fail because 3 > 2; a count of 0 at lba 100 passes and moves nothing.
  return lba <= sectors && count <= sectors - lba && bytes >= uint64_t(count) * kSectorBytes;
}

}  // namespace

std::shared_ptr<ImageFile> ImageFile::open(const std::string& path, bool want_write,
                                           std::string& error) {
  int fd = -1;
  bool read_only = !want_write;
  if (want_write) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) read_only = true;
  }
  if (fd < 0 && read_only) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  uint64_t size = 0;
  bool block = S_ISBLK(st.st_mode);
  if (block) {
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) {
      error = path + ": cannot read the device size: " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    // The kernel opens a read-only device (blockdev --setro, a losetup -r
    // loop, a card's lock switch) for writing too and fails only the writes:
    // such a device is write-protected from the start.
    int ro = 0;
    if (!read_only && ioctl(fd, BLKROGET, &ro) == 0 && ro != 0) read_only = true;
  } else if (S_ISREG(st.st_mode)) {
    size = uint64_t(st.st_size);
  } else {
    error = path + ": not an image file or block device";
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<ImageFile> f(new ImageFile());
  f->fd_ = fd;
  f->size_bytes_ = size;
  f->sector_count_ = size / kSectorBytes;
  f->read_only_ = read_only;
  f->block_device_ = block;
  f->path_ = path;
  f->known_ = f->stamp();
  return f;
}

ImageFile::Stamp ImageFile::stamp() const {
  struct stat st {};
  // The empty stamp also stands for a failed fstat, so a file that had a real stamp then counts as
  // changed.
  if (block_device_ || ::fstat(fd_, &st) != 0) return {};
  return {int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, int64_t(st.st_size)};
}

bool ImageFile::changed_elsewhere() {
  return !block_device_ && stamp() != known_;
}

void ImageFile::accept_changes() {
  known_ = stamp();
}

int64_t ImageFile::modified_ns() {
  return block_device_ ? -1 : stamp().mtime_ns;
}

ImageFile::~ImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

IoStatus ImageFile::read(uint64_t lba, uint32_t count, std::span<uint8_t> out) {
  if (!fits(lba, count, sector_count_, out.size())) return IoStatus::kOutOfRange;
  uint64_t want = uint64_t(count) * kSectorBytes, done = 0;
  while (done < want) {
    // pread takes its offset with each call and leaves the shared file position alone, which lets
    // several threads read at once. A short transfer resumes after the bytes already done: lba 2
    // with 512 done continues at byte 1536.
    ssize_t n = ::pread(fd_, out.data() + done, want - done, off_t(lba * kSectorBytes + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoStatus::kIoError;
    if (n == 0) return IoStatus::kOutOfRange;  // the file shrank under us
    done += uint64_t(n);
  }
  return IoStatus::kOk;
}

namespace {

// The fault hook of the crash tests: DREXA_TEST_WRITE_BUDGET=k lets the
// first k writes to image files and devices through and fails every later
// one, so the image is what a stop after the k-th write would leave.
bool write_allowed() {
  // Read once, at the first write; unset or empty gives -1, which means no limit. The count is per
  // write() call over all ImageFile objects: with 2, calls 0 and 1 pass and the rest fail.
  static const long long budget = [] {
    const char* v = std::getenv("DREXA_TEST_WRITE_BUDGET");
    return v && *v ? std::atoll(v) : -1;
  }();
  static long long done = 0;
  if (budget < 0) return true;
  return done++ < budget;
}

}  // namespace

IoStatus ImageFile::write(uint64_t lba, uint32_t count, std::span<const uint8_t> in) {
  if (read_only_) return IoStatus::kReadOnly;
  if (!fits(lba, count, sector_count_, in.size())) return IoStatus::kOutOfRange;
  // Comes after the other checks so that refused requests use up none of the budget.
  if (!write_allowed()) return IoStatus::kIoError;
  uint64_t want = uint64_t(count) * kSectorBytes, done = 0;
  while (done < want) {
    ssize_t n = ::pwrite(fd_, in.data() + done, want - done, off_t(lba * kSectorBytes + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero is an error too, since the loop would otherwise never end. Sectors written before a
    // failure stay written.
    if (n <= 0) return IoStatus::kIoError;
    done += uint64_t(n);
  }
  // Adopts whatever stamp the file has now, so a caller that cares about foreign changes has to
  // ask changed_elsewhere() before writing.
  known_ = stamp();  // our own change
  return IoStatus::kOk;
}

PartitionView::PartitionView(std::shared_ptr<BlockDevice> base, uint64_t first, uint64_t count,
                             std::string path)
    : base_(std::move(base)), first_(first), count_(count), path_(std::move(path)) {
  uint64_t total = base_->sector_count();
  // first_ is clipped before the subtraction below, which could wrap otherwise. On 1000 sectors,
  // first 900 with count 200 becomes 100 sectors; first 1200 becomes an empty window at the end.
  if (first_ > total) first_ = total;
  if (count_ > total - first_) count_ = total - first_;
}

IoStatus PartitionView::read(uint64_t lba, uint32_t count, std::span<uint8_t> out) {
  // Checked against the window, because the base would accept sectors of a neighbouring partition.
  if (!fits(lba, count, count_, out.size())) return IoStatus::kOutOfRange;
  return base_->read(first_ + lba, count, out);
}

IoStatus PartitionView::write(uint64_t lba, uint32_t count, std::span<const uint8_t> in) {
  if (read_only_) return IoStatus::kReadOnly;
  if (!fits(lba, count, count_, in.size())) return IoStatus::kOutOfRange;
  return base_->write(first_ + lba, count, in);
}

}  // namespace pc::disk
