// The host directory drive's class, shared by the files that implement it:
//   host_drive.cpp    the Drive calls, directory numbers, the boot sector
//   host_files.cpp    open files and opens beneath the root
//   host_listing.cpp  the listing cache: whole listings and their freshness
//   host_stream.cpp   directories too large to list whole, streamed
//   host_ahead.cpp    listings read ahead on the worker threads
//   host_watch.cpp    directories watched: listings known current without a status call
// (names and aliases: host_names.h; host reads: host_scan.h; the write rules:
// host_write.h). Only make_host_drive() (host_drive.h) is for other code.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pc/dos/host_drive.h"
#include "pc/dos/host_names.h"
#include "pc/dos/host_scan.h"
#include "pc/dos/host_write.h"

namespace pc::dos {

// The DOS error of a failed host call (writing: an I/O error is a write fault).
Error from_errno(int e, bool writing);

// An open host file. stamp_refused: what a new date and time stamp gets
// instead of being kept (write-protect on a read-only mount, access denied
// for a presented file). `changed` runs after each write, truncation and the
// close of a file written or stamped: the listings it shows in end there.
std::unique_ptr<File> make_host_file(int fd, bool writable, std::function<void()> changed,
                                     Error stamp_refused = kOk);

class HostDrive : public Drive {
 public:
  HostDrive(int root_fd, std::string root, HostDriveOptions options);
  ~HostDrive() override;
  void set_overlay(int fd) { overlay_fd_ = fd; }
  void begin_call() override {
    if (calls_++ == 0) events_taken_ = false;
  }
  void end_call() override { --calls_; }
  void process_ending() override { ending_ = true; }
  bool path_unchanged(DirId dir) override;
  bool take_unreadable(std::vector<UnreadablePlace>& out) override;
  int search_errno() const override { return search_errno_; }
  bool take_skipped_mounts(std::vector<std::string>& out) override;

  DirId root() const override { return 0; }
  Error begin_dir(const DirRef& ref, uint64_t& cursor) override;
  Error next_entry(uint64_t& cursor, DirEntry& out) override;
  bool found_long_name(uint64_t cursor, std::string& out) override;
  Error host_path(const DirRef& ref, const FcbName& name, std::string& out) override;
  Error lookup(const DirRef& ref, const FcbName& name, DirEntry& out) override;
  Error open(const DirRef& ref, const FcbName& name, uint8_t mode,
             std::unique_ptr<File>& out) override;
  Error create(const DirRef& ref, const FcbName& name, uint8_t attributes, bool must_be_new,
               std::unique_ptr<File>& out) override;
  Error remove(const DirRef& ref, const FcbName& name) override;
  Error rename(const DirRef& from_ref, const FcbName& from, const DirRef& to_ref,
               const FcbName& to) override;
  Error set_attributes(const DirRef& ref, const FcbName& name, uint8_t attributes) override;
  Error make_directory(const DirRef& ref, const FcbName& name) override;
  Error remove_directory(const DirRef& ref, const FcbName& name) override;
  Error geometry(DriveGeometry& g) override;
  Error read_sectors(uint64_t sector, uint32_t count, std::span<uint8_t> out) override;

  std::string label() override { return {}; }

 private:
  struct Slot {
    std::string host;
    DirEntry dos;
    bool present = false;
    bool presented = false;
    bool overlay = false;  // the file lives in the overlay directory
  };
  // A descriptor of a directory read, with its status as read: shared by
  // the read-ahead tasks of its subdirectories, which open them in it, and
  // kept by a listing read ahead for the walk's check when it takes it.
  struct SharedFd {
    int fd = -1;
    struct stat seen {};
    std::atomic<int>* count = nullptr;
    ~SharedFd() {
      if (fd >= 0) ::close(fd);
      if (count) --*count;
    }
  };
  // A directory read ahead by a worker thread: its entries and status.
  struct Ahead {
    enum State { kQueued, kRunning, kDone, kTaken, kGone };
    // Queued until a worker starts it or the walk takes it first; done when
    // its fields may be read (release and acquire on the state). A listing
    // done is taken by the walk (which may do so without the table's lock,
    // through the entry of its directory) or gone (let go for room, or
    // passed): whichever comes first.
    std::atomic<int> state{kQueued};
    // The directory the name is one entry in (opened beneath the root),
    // held until the walk takes this one.
    std::shared_ptr<SharedFd> parent;
    std::string name;
    std::shared_ptr<SharedFd> own;  // the directory itself, once opened (or null)
    uint64_t writes = 0;            // the drive's count of writes when the read began
    std::string rel;
    bool failed = false;
    bool big = false;   // more entries than a whole listing holds
    bool racy = false;  // its stamps cannot tell a change just after the read
    struct stat self {};
    std::vector<std::string> names;
    std::vector<HostStat> stats;
    std::vector<char> ok;
    uint64_t read_at_ns = 0;
    std::size_t counted = 0;   // entries counted against the read-ahead limit
    uint64_t file_writes = 0;  // the drive's count of file writes before the read
    bool links = false;        // a symbolic link among the entries
    // The watch added on the directory before it was read, or -1; while no
    // event came for it (nor a lost one) the listing stands without a
    // status call.
    int wd = -1;
    uint64_t lost_at = 0;  // the drive's count of lost events when it was added
    int old_wd = -1;       // the watch of an earlier read let go for room, or -1
    // Off the table before its read ended: taken by the walk, or passed
    // (under ahead_mutex_).
    bool taken = false;
    bool below_queued = false;  // its subdirectories were queued as it was read
    bool dropped = false;
    // The finished listing, built on the worker as a directory not listed
    // before would be: "." and ".." first, then the entries shown in
    // host-name order (the DirIds of "." and ".." and of subdirectories are
    // filled in when it is taken), the present slots in DOS-name order, the
    // slots of subdirectories and the aliases given.
    std::vector<Slot> slots;
    std::vector<uint32_t> by_name;
    std::vector<uint32_t> subdirs;
    AliasTable aliases;
    // Its place among the listings read and held (under ahead_mutex_).
    bool in_done = false;
    std::map<std::string, std::shared_ptr<Ahead>>::iterator done_at;
    // The table's entries of its subdirectories, by host name in order.
    std::vector<std::pair<std::string, std::weak_ptr<Ahead>>> kids;
  };
  struct Dir {
    std::string rel;  // host path below the root, "" for the root
    DirId parent = 0;
    bool loaded = false;
    // A whole listing holds every entry in slots (which only grow: a cursor
    // index stays valid) in host-name order. A directory of more entries is
    // streamed: slots is a window of the host's own order starting at raw
    // entry win_base, read from `reader`, and only the entries whose DOS name
    // differs from their host name are kept (`odd`).
    bool whole = true;
    std::vector<Slot> slots;
    std::vector<uint32_t> by_name;  // whole: present slots in DOS-name order
    NamePool odd;                   // streamed
    std::vector<uint32_t> odd_by_name;
    uint32_t win_base = 0;
    int fd = -1;
    std::unique_ptr<DirReader> reader;
    uint32_t fd_next = 0;                              // the raw entry the reader returns next
    std::vector<std::pair<uint32_t, uint64_t>> marks;  // raw entry -> offset
    int64_t self_mtime = 0;
    AliasTable aliases;  // host name -> alias, kept for the run
    // The host directory at the last read: which one it was and its own time
    // stamps (the overlay's too, for an overlaid root).
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    struct timespec overlay_mtime {};
    struct timespec overlay_ctime {};
    bool racy = false;  // changed too shortly before the read to trust its stamps
    uint64_t read_at_ns = 0;
    uint64_t writes_at_read = 0;
    // Writes to files through the drive: the last one to a file of this
    // directory, and the count of all when it was read. A listing that shows
    // symbolic links (whose files may lie anywhere) ends at any file write,
    // any other at a write to one of its own files (a file written through
    // the drive is a regular file of one link).
    uint64_t last_file_write = 0;
    uint64_t file_writes_at_read = 0;
    bool links = true;
    // A whole listing whose search ended and whose files were let go: only
    // its subdirectories are held, for the lookups of a walk that enters
    // them. Any other use reads the directory again.
    bool trimmed = false;
    uint64_t finished_ticket = 0;  // its place among the ended searches, 0: none
    // The watch on the host directory (host_watch.cpp), on the count of
    // events taken: when it was added, the last event for the directory,
    // and when the stamps last proved the listing current (0: not since
    // it was read).
    int wd = -1;
    bool unwatchable = false;
    uint64_t watched_at = 0;
    uint64_t touched = 0;
    uint64_t verified = 0;
    // Its entry on the read-ahead table, known from the listing above it:
    // taken without a lookup under the table's lock.
    std::weak_ptr<Ahead> ahead;
    // What the last read of a whole listing could not read: entries whose
    // status failed (host name, errno), "" for the directory itself (not
    // searchable, or its read broken off). Each search of the listing
    // names them again.
    std::vector<std::pair<std::string, int>> unreadable;
    bool denied_noted = false;  // streamed: "not searchable" named this search
  };

  // Directories of up to this many entries are listed whole; a streamed
  // directory reads this many entries a window.
  // The directories queued, being read ahead or read and not taken yet, at
  // most; of those read or being read, at most kAheadHeld (the workers go
  // on once the walk took them below kAheadHeldResume).
  static constexpr std::size_t kAheadDirs = 16384;
  static constexpr std::size_t kAheadHeld = 1024;
  static constexpr std::size_t kAheadHeldResume = kAheadHeld * 3 / 4;
  // The entries held in directories read ahead, at most.
  static constexpr std::size_t kAheadEntries = 65536;
  // The workers read no further ahead while this many entries are held, and
  // go on once the walk took the listings below kAheadResume.
  static constexpr std::size_t kAheadWindow = kAheadEntries / 4;
  static constexpr std::size_t kAheadResume = kAheadWindow * 3 / 4;
  // Below this many entries the status is read on the caller's thread.
  static constexpr std::size_t kParallelStat = 256;
  static uint64_t now_ns();
  bool fresh_enough(DirId dir);
  std::string child_path(DirId dir, const std::string& host) const;
  int open_beneath(const std::string& rel, int flags, mode_t mode);

  bool overlaid(DirId dir) const { return overlay_fd_ >= 0 && dir == 0; }
  int base_fd(const Slot& s) const { return s.overlay ? overlay_fd_ : root_fd_; }
  // The directory `dir` in the tree the slot lives in (O_PATH), or -1.
  int open_dir_of(const Slot& s, DirId dir) {
    return open_at(base_fd(s), dirs_[dir].rel, O_DIRECTORY | O_PATH, 0);
  }
  int open_file(DirId dir, const Slot& s, int access);
  Error copy_up(const Slot& s);
  int open_at(int base, const std::string& rel, int flags, mode_t mode);
  DirId intern_dir(DirId parent, const std::string& host);
  void rename_dir_paths(DirId parent, const std::string& from_host, const std::string& to_host);
  void changed(DirId dir);
  void file_changed(DirId dir);
  Error reread(DirId dir);
  void search_ended(DirId dir);
  void trim(Dir& d);
  Error find_slot(DirId dir, const FcbName& name, Slot& out);

  struct Candidate {
    std::string host;
    HostStat st;
    bool presented = false;
    bool overlay = false;
    FcbName fixed{};
  };
  void read_overlay(std::vector<Candidate>& found);
  static void name_found(const std::vector<Candidate>& found, AliasTable& aliases,
                         std::vector<FcbName>& dos, std::vector<char>& named);
  bool writable_by_us(const HostStat& st) const;
  bool shown(DirId dir, const std::string& host, HostStat& st);
  void fill_entry(DirEntry& e, const FcbName& name, const HostStat& st, const std::string& host,
                  bool presented, DirId sub) const;
  DirEntry dot_entry(DirId dir, int k, int64_t mtime) const;
  void stat_all(DirId dir, int dfd, const std::vector<std::string>& names,
                std::vector<HostStat>& stats, std::vector<char>& ok);
  static void failed_entries(int dfd, const std::vector<std::string>& names,
                             const std::vector<char>& ok,
                             std::vector<std::pair<std::string, int>>& out);
  void note_unreadable(DirId dir, const std::string& host, int err);
  std::string place_path(DirId dir, const std::string& host) const;
  static bool same_time(const struct timespec& a, const struct timespec& b);
  // The same directory with the same time stamps (what a listing's read
  // is known by), and those of a listing as a status would give them.
  static bool same_stamps(const struct stat& a, const struct stat& b);
  static struct stat stamps_of(const Dir& d);
  static bool racy(const struct stat& st);
  bool unchanged(DirId dir);
  void start_watching();
  void stop_watching();
  void take_events();
  enum class Watched { kCurrent, kChanged, kUnknown };
  Watched watched(DirId dir);
  bool stat_watched(DirId dir, struct stat& st);
  int watch_read(int fd);
  int add_watch(int fd);
  bool watched_since_read(const Ahead& a) const;
  static std::size_t max_watches();
  void take_watch(DirId dir, int wd);
  void drop_watch(int wd);
  void stamp_read(Dir& d, const struct stat& self, bool links = true);
  void close_stream(Dir& d);
  Error load(DirId dir);
  void build_whole(DirId dir, const struct stat& self, std::vector<std::string>& names,
                   std::vector<HostStat>& stats, std::vector<char>& ok);
  void name_pass(DirId dir, int dfd, DirReader& reader);
  void start_stream(DirId dir, int dfd, std::unique_ptr<DirReader> reader, const struct stat& self);
  Error rename_streamed(DirId dir);
  const Named* odd_by_host(const Dir& d, const std::string& host) const;
  Error window(DirId dir, uint32_t r);
  bool read_window(DirId dir);
  Error next_streamed(DirId dir, uint32_t index, uint64_t& cursor, DirEntry& out);
  Error find_streamed(DirId dir, const FcbName& name, Slot& out, bool& found);
  void read_ahead_below(DirId dir, int dfd);
  void resolve_link(const std::string& rel, const std::string& name, HostStat& st) const;
  static std::string walk_key(const std::string& rel);
  void queue_ahead(std::shared_ptr<Ahead> a);
  bool ahead_window_full(bool resume) const;
  std::size_t ahead_tokens_wanted(bool anyway, bool self);
  bool evict_furthest();
  void push_ahead_tokens(std::size_t n);
  void ahead_worker();
  void run_ahead(Ahead& a);
  using AheadMap = std::map<std::string, std::shared_ptr<Ahead>>;
  void finish_ahead(Ahead& a, AheadMap::node_type node);
  std::shared_ptr<SharedFd> share_fd(int fd, const struct stat& seen, bool copy);
  bool opened_in_listed_parent(DirId dir, const Ahead& a);
  void ahead_of_children(Ahead& a);
  void drop_passed(const std::string& key, std::vector<std::shared_ptr<Ahead>>& gone);
  void leave_done(Ahead& a);
  void build_ahead(Ahead& a) const;
  std::shared_ptr<Ahead> take_ahead(DirId dir);
  std::shared_ptr<Ahead> take_known_ahead(DirId dir);
  static std::shared_ptr<Ahead> new_ahead();
  void clear_taken();
  bool ahead_fits(DirId dir, const Ahead& a, const struct stat& self) const;
  std::shared_ptr<Ahead> claim_ahead(DirId dir, const struct stat& self);
  bool adopt_ahead(DirId dir);
  void let_go(std::shared_ptr<Ahead> a);

  // The volume the boot sector describes: the reserved sector and the root
  // region, two FATs of 4-byte entries, then exactly the clusters the
  // free-space call reports, so that the boot sector's own arithmetic (data
  // start, then whole clusters to the end) gives that same count.
  static constexpr uint64_t kRootEntries = 512;
  static constexpr uint64_t kSystemSectors = 1 + kRootEntries * 32 / 512;
  static uint64_t fat_sectors(const DriveGeometry& g);
  static uint32_t boot_cluster_sectors(const DriveGeometry& g);
  void boot_sector(const DriveGeometry& g, std::span<uint8_t> b);

  int root_fd_ = -1;
  std::string root_;
  // The unreadable places searches met, until take_unreadable().
  std::vector<UnreadablePlace> unreadable_;
  // Why the last begin_dir that failed could not open its directory (errno).
  int search_errno_ = 0;
  // Where the walk does not go: a directory on a kernel pseudo file system,
  // or on another file system than the root's under one_file_system. Such a
  // directory is listed as empty without being read (load), and the
  // read-ahead never opens it for reading. Safe on the workers: both are
  // fixed at the start.
  bool sealed_device(uint64_t dev) const;
  bool list_sealed(DirId dir, int dfd, const struct stat& self);
  uint64_t root_dev_ = 0;
  std::vector<std::string> skipped_mounts_;  // until take_skipped_mounts()
  std::vector<DirId> skipped_dirs_;          // each named once
  HostDriveOptions options_;
  std::vector<std::pair<FcbName, std::string>> presented_;
  std::deque<Dir> dirs_;  // a deque: growing it moves no listing
  // Each directory known, by its parent and host name.
  struct DirKey {
    DirId parent = 0;
    std::string host;
    bool operator==(const DirKey&) const = default;
  };
  struct DirKeyHash {
    std::size_t operator()(const DirKey& k) const {
      return std::hash<std::string>{}(k.host) * 31 + k.parent;
    }
  };
  std::unordered_map<DirKey, DirId, DirKeyHash> dir_ids_;
  // A table that reaches a thousand entries is made room for 16,384 at
  // once (a large tree's): grown step by step, each step moves every entry.
  template <typename Table>
  static void make_room(Table& t) {
    if (t.size() == 1024) t.reserve(16384);
  }
  // The files this run made, by directory and host name: a later open for
  // writing takes only the same file (device and inode).
  struct MadeKey {
    DirId dir = 0;
    bool overlay = false;
    std::string host;
    bool operator<(const MadeKey& o) const {
      return std::tie(dir, overlay, host) < std::tie(o.dir, o.overlay, o.host);
    }
  };
  std::map<MadeKey, HostFileId> made_;
  bool use_openat2_ = true;
  std::atomic<uint64_t> writes_{0};  // writes through DOS (a worker stamps its read with it)
  std::atomic<uint64_t> file_writes_{0};
  int overlay_fd_ = -1;
  struct stat overlay_seen_ {};  // the overlay directory when last read
  uint32_t serial_ = 0;
  uid_t uid_ = ::geteuid();
  gid_t gid_ = ::getegid();
  // Directories of up to this many entries are listed whole; a streamed
  // directory reads this many entries a window.
  std::size_t whole_limit_ = 4096;
  // The directories read ahead and not taken yet (queued, being read or
  // read), by walk_key() of their host path: the order a depth-first walk
  // enters them (under ahead_mutex_). The workers read the queued ones
  // first in that order.
  ShortMutex ahead_mutex_;
  AheadMap ahead_by_key_;
  AheadMap ahead_queued_;         // not started
  AheadMap ahead_done_;           // read
  std::size_t ahead_tokens_ = 0;  // workers taking queued directories, or woken to
  std::size_t ahead_woken_ = 0;   // of those, woken and not started yet
  std::atomic<bool> ahead_stop_{false};
  std::atomic<bool> ahead_parked_{false};  // workers stopped at the full window
  // What the walk let go of, freed on a worker (under ahead_mutex_).
  std::vector<std::shared_ptr<Ahead>> ahead_garbage_;
  std::vector<int> ahead_unwatch_;  // watches of listings dropped while read
  // Listings taken without the lock since the table was last cleared of
  // them (and of the directories the walk passed); the last one taken.
  static constexpr std::size_t kTakenBatch = 32;
  std::size_t taken_uncleared_ = 0;
  DirId last_taken_ = 0;
  // What trimming let go of, on its way to ahead_trimmed_ (the walk's
  // thread), then freed on a worker (under ahead_mutex_): freeing it here
  // costs the walk more than the trim itself.
  std::vector<std::vector<Slot>> trimmed_;
  std::size_t trimmed_slots_ = 0;
  std::vector<std::vector<Slot>> ahead_trimmed_;
  void let_go_slots(std::vector<Slot> slots);
  // Listings taken, on their way to ahead_garbage_ (the walk's thread).
  static constexpr std::size_t kLetGoBatch = 64;
  std::vector<std::shared_ptr<Ahead>> let_go_;
  std::atomic<std::size_t> ahead_entries_{0};
  // Descriptors held for read-ahead tasks, at most: kHeldDirectories, and
  // kOwnDescriptors fewer than the process may open (the program's own files
  // need their room).
  static int shared_fd_budget();
  const int shared_fd_budget_ = shared_fd_budget();
  std::atomic<int> shared_fds_{0};  // descriptors held for read-ahead tasks
  // Whole listings whose search ended, oldest first (DirId, ticket, slots
  // held); they are trimmed once more than options_.ended_listings slots
  // wait so.
  struct Ended {
    DirId dir;
    uint64_t ticket;
    std::size_t slots;
  };
  std::deque<Ended> ended_;
  std::size_t ended_slots_ = 0;
  uint64_t next_ticket_ = 1;
  // No workers on a single core: the walk's thread reads every directory.
  std::unique_ptr<ReadAhead> pool_ = ReadAhead::wanted() ? std::make_unique<ReadAhead>() : nullptr;
  ReadAhead* const ahead_pool_ = pool_.get();
  // The watches on host directories (host_watch.cpp): by watch descriptor,
  // at most max_watches() (each holds a little of the kernel's memory and
  // counts against the user's limit; directories beyond it are checked by
  // their stamps alone).
  const std::size_t max_watches_ = max_watches();
  int notify_fd_ = -1;
  std::unordered_map<int, DirId> watched_;
  // Events for the watches of listings read ahead and not taken yet: the
  // last one's place in the count of events taken.
  std::unordered_map<int, uint64_t> stray_;
  std::atomic<uint64_t> overflows_{0};   // the times events were lost
  std::atomic<std::size_t> watches_{0};  // added, the read-ahead's not taken yet too
  std::atomic<bool> watch_full_{false};  // the user's limit reached: no more watches
  uint64_t notify_seq_ = 0;              // events taken, watches added and proofs made
  uint64_t events_lost_ = 0;             // the last overflow of the queue
  // Inside a DOS call the queue is read once (begin_call); outside one, at
  // every check.
  int calls_ = 0;
  bool events_taken_ = false;
  bool ending_ = false;  // the process ends with the drive: its listings go with it
};

}  // namespace pc::dos
