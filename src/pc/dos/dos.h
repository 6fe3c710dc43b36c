// DOS services of the virtual PC (INT 21h, INT 25h, INT 2Fh), answered from the
// machine's drive table. Every call returns plain values; a failing call also
// sets the extended error that get_extended_error() (59h) reports, and a device
// fault goes through the critical-error handler the program registered before
// the call fails.
//
//   pc::dos::FindRecord rec;
//   for (auto e = pc::dos::findfirst("C:\\*.*", 0xEF, rec); e == pc::dos::kOk;
//        e = pc::dos::findnext(rec))
//     use(rec.name(), rec.size(), rec.attribute());
//
// Drive numbers: `drive0` is 0 = A:; `drive1` is 1 = A: with 0 = the default drive.
// Paths are CP437 DOS paths ("C:\\DIR\\FILE.TXT", relative paths and "."/".."
// allowed); they never reach outside the drive that backs them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pc/mem.h"

namespace pc::dos {

// DOS error codes (AX after a failed call, and the code of 59h).
using Error = uint16_t;
constexpr Error kOk = 0;
constexpr Error kInvalidFunction = 1;
constexpr Error kFileNotFound = 2;
constexpr Error kPathNotFound = 3;
constexpr Error kTooManyOpenFiles = 4;
constexpr Error kAccessDenied = 5;
constexpr Error kInvalidHandle = 6;
constexpr Error kInsufficientMemory = 8;
constexpr Error kInvalidAccessCode = 12;
constexpr Error kInvalidData = 13;
constexpr Error kInvalidDrive = 15;
constexpr Error kCurrentDirectory = 16;
constexpr Error kNotSameDevice = 17;
constexpr Error kNoMoreFiles = 18;
constexpr Error kWriteProtect = 19;  // 19-31: critical-error code + 19
constexpr Error kUnknownUnit = 20;
constexpr Error kNotReady = 21;
constexpr Error kCrcError = 23;
constexpr Error kSeekError = 25;
constexpr Error kSectorNotFound = 27;
constexpr Error kWriteFault = 29;
constexpr Error kReadFault = 30;
constexpr Error kGeneralFailure = 31;
constexpr Error kSharingViolation = 32;
constexpr Error kHandleDiskFull = 39;
constexpr Error kFileExists = 80;
constexpr Error kCannotMake = 82;
constexpr Error kFailOnInt24 = 83;

// File attributes.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// ---- drives -------------------------------------------------------------

int get_default_drive();            // 19h: 0 = A:
int set_default_drive(int drive0);  // 0Eh: returns the number of drive letters (LASTDRIVE)

struct DiskFree {                         // 36h
  uint16_t sectors_per_cluster = 0xFFFF;  // FFFFh: invalid drive
  uint16_t avail_clusters = 0;
  uint16_t bytes_per_sector = 0;
  uint16_t total_clusters = 0;
};
// Cluster counts above 65,535 are scaled as DOS 7 does for 36h: sectors per
// cluster is multiplied up until both counts fit (clamped at FFFFh).
DiskFree get_disk_free(int drive1);

// 7303h (FAT32-era extended free space): the drive's own unscaled counts.
struct ExtDiskFree {
  Error error = kInvalidDrive;
  uint32_t sectors_per_cluster = 0;
  uint32_t bytes_per_sector = 0;
  uint64_t avail_clusters = 0;
  uint64_t total_clusters = 0;
};
ExtDiskFree get_ext_disk_free(int drive1);

struct AllocInfo {                     // 1Ch
  uint8_t sectors_per_cluster = 0xFF;  // FFh: invalid drive
  uint16_t bytes_per_sector = 0;
  uint16_t total_clusters = 0;
  uint8_t media = 0;
};
AllocInfo get_alloc_info(int drive1);

// ---- directory search (4Eh / 4Fh) ----------------------------------------

// The 43-byte find record DOS writes into the disk transfer area. The first 21
// bytes are DOS's own: they hold the whole search state, so any number of
// searches may be interleaved (one record per recursion level), as on DOS.
struct FindRecord {
  uint8_t bytes[43] = {};

  uint8_t attribute() const { return bytes[0x15]; }
  uint16_t time() const { return uint16_t(bytes[0x16] | bytes[0x17] << 8); }
  uint16_t date() const { return uint16_t(bytes[0x18] | bytes[0x19] << 8); }
  uint32_t size() const {
    return uint32_t(bytes[0x1A]) | uint32_t(bytes[0x1B]) << 8 | uint32_t(bytes[0x1C]) << 16 |
           uint32_t(bytes[0x1D]) << 24;
  }
  const char* name() const { return reinterpret_cast<const char*>(bytes + 0x1E); }  // "NAME.EXT"
};
static_assert(sizeof(FindRecord) == 43);

// attr_mask as DOS reads it: hidden, system and directory entries are found
// only when their bit is in the mask; a mask of exactly 08h finds the volume
// label only. Long-name slots (attribute 0Fh) and the label reach the caller
// with their own attribute bytes when the mask admits them, as DOS 5 does.
[[nodiscard]] Error findfirst(const char* pattern_path, uint8_t attr_mask, FindRecord& rec);
[[nodiscard]] Error findnext(FindRecord& rec);

// A search in the subdirectory that `found` names (a record that findfirst,
// findnext or this call filled with a directory entry), with `pattern` one
// name ("*.*"). Beside DOS's own services: the subdirectory is reached from
// the directory `found` searched, through the entry itself, instead of by
// its whole path from the root, so a walk down a tree costs the same at
// every depth. An entry that leads back to a directory the searches came
// down through (a damaged volume) is not found (kPathNotFound), as a path
// through it is not. kInvalidFunction: the drive enters directories by
// their names only; search by the path then.
Error findfirst_below(const FindRecord& found, const char* pattern, uint8_t attr_mask,
                      FindRecord& rec);

// The record's size field holds at most FFFFFFFFh: a host file of 4 GiB or
// more is reported with that figure. This gives the entry's true size (for the
// host's own figures); any other record gives its size field.
uint64_t find_true_size(const FindRecord& rec);
// The name outside DOS of the entry the record found last (Drive::
// found_long_name), in UTF-8 bytes: its host name or long name. False when
// the drive cannot tell; `out` then holds the record's own 8.3 name.
bool find_long_name(const FindRecord& rec, std::string& out);
// Whether the entry the record found last is named by its short entry alone
// on its volume (a FAT name without long-name slots).
bool find_short_only(const FindRecord& rec);

// ---- file handles (3Ch-43h, 56h, 57h) ------------------------------------

struct [[nodiscard]] HandleResult {
  Error error = kOk;
  uint16_t handle = 0;
};
struct [[nodiscard]] CountResult {
  Error error = kOk;
  uint32_t count = 0;
};
// A file position is 64-bit all the way to the host file: a host file (the
// work database of a large walk) may pass 4 GiB.
struct [[nodiscard]] SeekResult {
  Error error = kOk;
  uint64_t position = 0;
};

constexpr uint8_t kOpenRead = 0;
constexpr uint8_t kOpenWrite = 1;
constexpr uint8_t kOpenReadWrite = 2;
constexpr uint8_t kSeekSet = 0;
constexpr uint8_t kSeekCur = 1;
constexpr uint8_t kSeekEnd = 2;

// The results of the file services are [[nodiscard]]: a caller that drops
// one would tell its user a write succeeded that failed. Where dropping is
// right (a close on a path that already failed) the caller writes (void).
HandleResult create(const char* path, uint8_t attributes);                // 3Ch (truncates)
HandleResult create_new(const char* path, uint8_t attributes);            // 5Bh
HandleResult open(const char* path, uint8_t mode);                        // 3Dh
[[nodiscard]] Error close(uint16_t handle);                               // 3Eh
CountResult read(uint16_t handle, std::span<uint8_t> out);                // 3Fh
CountResult write(uint16_t handle, std::span<const uint8_t> in);          // 40h; empty = truncate
[[nodiscard]] Error remove(const char* path);                             // 41h
SeekResult seek(uint16_t handle, int64_t offset, uint8_t origin);         // 42h
CountResult get_attributes(const char* path);                             // 4300h; count = attributes
[[nodiscard]] Error set_attributes(const char* path, uint8_t attributes);  // 4301h
[[nodiscard]] Error rename(const char* from, const char* to);             // 56h
[[nodiscard]] Error make_directory(const char* path);    // 39h
[[nodiscard]] Error remove_directory(const char* path);  // 3Ah
[[nodiscard]] Error change_directory(const char* path);                           // 3Bh
// 47h: the current directory of a drive (0 = A:), without the drive and the
// leading backslash ("DOS\\UTIL", "" for the root).
std::string current_directory(int drive0);

// The host file or directory a DOS path names, for handing it to an outside
// program (the root when the path names a drive's root). Drives without host
// files behind them (FAT volumes, empty drives) fail with kAccessDenied. An
// entry gone since a search showed it fails, and `out` may still say where
// it was (for naming it, never for opening it).
[[nodiscard]] Error host_path(const char* path, std::string& out);

// A place on a drive that could not be read: an entry whose status could not
// be taken (the listing it stands in goes on without it), a directory that
// could not be searched or whose listing broke off part way. host_path is
// the host's own path of it (the drive's backing path for drives without
// host files), host_errno the host's reason (0 when it gave none).
struct UnreadablePlace {
  std::string host_path;
  Error error = kOk;
  int host_errno = 0;
};
// The unreadable places the searches of drive0 met since the last call,
// each once per search that met it, in the order met; appended to `out`.
// False when there were none. A search that fails as a whole (findfirst's
// error) is not among them: its caller knows it.
bool take_unreadable(int drive0, std::vector<UnreadablePlace>& out);
// How the writes of this run left drive0's volume (a FAT drive; any other
// is kWritten): kMarkedDirty when only the closing write of its clean-
// shutdown mark failed (its changes are on the disk; fsck.fat -a clears the
// mark), kFatUnwritten when a change to its FAT did not reach the disk.
enum class VolumeLeft : uint8_t { kWritten, kMarkedDirty, kFatUnwritten };
VolumeLeft volume_left(int drive0);

// The host's reason (errno) why the last findfirst or findfirst_below failed
// as a whole, where its drive gave one; 0 otherwise (also after a search
// that did not fail).
int search_host_errno();
// The mount points on a host drive of --one-file-system that its searches
// met since the last call (listed as empty directories): their host paths,
// each once, appended to `out`. False when there were none.
bool take_skipped_mounts(int drive0, std::vector<std::string>& out);

struct [[nodiscard]] FileTime {
  Error error = kOk;
  uint16_t time = 0;  // hour << 11 | minute << 5 | second / 2
  uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
};
FileTime get_file_time(uint16_t handle);                             // 5700h
[[nodiscard]] Error set_file_time(uint16_t handle, uint16_t time, uint16_t date);  // 5701h

// ---- date, time, version, extended error -----------------------------------

struct Date {
  uint16_t year = 1980;
  uint8_t month = 1, day = 1, weekday = 0;
};
struct Time {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
Date get_date();  // 2Ah, from the machine clock
Time get_time();  // 2Ch

struct Version {
  uint8_t major = 6, minor = 22;
};
Version get_version();  // 3001h, as the machine file describes it

struct ExtendedError {  // 59h
  uint16_t code = 0;
  uint8_t error_class = 0;
  uint8_t action = 0;
  uint8_t locus = 0;
};
ExtendedError get_extended_error();

bool get_break_check();         // 3300h
void set_break_check(bool on);  // 3301h

// ---- IOCTL and DOS tables -------------------------------------------------

struct IoctlResult {
  bool carry = true;   // set: the call failed
  uint16_t value = 0;  // 4408h: AX (0 removable, 1 fixed); 4409h: DX attribute word
  Error error = kInvalidDrive;
};
IoctlResult ioctl_removable(int drive1);  // 4408h
IoctlResult ioctl_remote(int drive1);     // 4409h; bit 12 (1000h) = remote

// 52h: the list of lists in pc::mem, DOS 4.0 layout: first MCB segment at
// -2, CDS array far pointer at 16h, CDS count at 21h, NUL device header at 22h.
// CDS entries are 88 bytes (path at 0, flags at 43h, DPB far pointer at 45h);
// DPB: number of FATs at 08h, driver header far pointer at 13h.
FarPtr list_of_lists();

// ---- absolute disk read (INT 25h) -----------------------------------------

struct DiskResult {
  bool carry = true;
  uint16_t ax = 0;  // on failure AH = BIOS status, AL = critical-error code
};
// Classic form (CX = count): refused with AX = 0207h on volumes of more than
// 65,535 sectors, as DOS 4+ does; packet form (CX = FFFFh): any sector.
DiskResult absolute_read(int drive0, uint32_t sector, uint16_t count, std::span<uint8_t> out,
                         bool packet_form);

// ---- multiplex (INT 2Fh) --------------------------------------------------

bool share_installed();               // 1000h: AL = FFh
FarPtr drive_data_tables();           // 0803h: DS:DI of the first table (null: none)
uint8_t smartdrv_status(int drive0);  // 4A10h BX=0003h: DL, 0 when no cache answers

// ---- critical errors (INT 24h) --------------------------------------------

struct CriticalError {
  uint8_t drive0 = 0;    // AL: the drive (0 = A:)
  uint8_t code = 0;      // low byte of DI: 0 write-protect, 1 unknown unit, 2 not ready, ...
  bool writing = false;  // AH bit 0
  bool disk = true;      // AH bit 7 clear: a disk error
};
enum class CriticalAnswer : uint8_t { kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3 };
using CriticalHandler = CriticalAnswer (*)(const CriticalError&);

// Installs the handler (nullptr: the machine's own, which fails every call).
// A fault calls it once per failing call; kFail and kIgnore fail the call with
// the matching extended error (kIgnore reports kFailOnInt24's class but the
// device's code), kRetry retries up to a bound and then fails, kAbort ends
// the process as DOS would (through pc::terminate).
CriticalHandler set_critical_handler(CriticalHandler handler);

// Ctrl-Break (INT 23h): called from any DOS console call when Ctrl-C arrives.
using BreakHandler = void (*)();
BreakHandler set_break_handler(BreakHandler handler);

}  // namespace pc::dos
