// The walk in this process, on drives mounted from mkfs.fat images and host
// trees: the order and fields of the records, the database file as it lies on
// the program drive, stopping early, record errors, and host files of 4 GiB.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "analysis/database.h"
#include "analysis/path_list.h"
#include "analysis/slack_table.h"
#include "analysis_fixture.h"
#include "pc/dos/drive_table.h"
#include "pc/keyboard.h"
#include "pc/term/frontend_impl.h"
#include "pc/term/input_reader.h"
#include "util/crc.h"

namespace {

namespace fs = std::filesystem;
using analysis::PathRecord;

struct Collected {
  std::vector<std::string> paths;  // "\DIR\NAME.EXT"
  std::vector<uint64_t> sizes;
  int refuse_at = -1;  // refuse this record (0-based)
  int calls = 0;
};

bool collect(void* context, const PathRecord& r, uint64_t size) {
  auto* c = static_cast<Collected*>(context);
  if (c->calls++ == c->refuse_at) return false;
  EXPECT_STREQ(r.drive, "C:");
  c->paths.push_back(std::string(r.directory) + r.name + r.extension);
  c->sizes.push_back(size);
  return true;
}

class Walk : public ::testing::Test {
 protected:
  void mount(const fs::path& what) {
    std::string error;
    fs::create_directories(dir_.path() / "prog");
    ASSERT_TRUE(pc::dos::mount_drives({{'C', what.string(), false}},
                                      (dir_.path() / "prog").string(), error))
        << error;
  }
  void TearDown() override {
    pc::dos::unmount_all();
    analysis::reset_walk();
  }
  void walk(Collected& c, analysis::WalkHooks hooks = {}) {
    analysis::fill_header(analysis::walk.header, "C:", 0, 0);
    analysis::start_walk(analysis::WalkSink{&c, &collect}, hooks);
    analysis::BuildPathList("C:", "*.*");
  }
  antest::TempDir dir_;
};

TEST_F(Walk, PreOrderFilesFirstEveryDirectoryEnteredLabelsAndSlotsSkipped) {
  std::vector<antest::Entry> tree = {{"ROOT1.TXT", 1, ""},    {"A", -1, ""},
                                     {"A/A1.TXT", 2, ""},     {"A/B", -1, ""},
                                     {"A/B/B1.TXT", 3, ""},   {"A/A2.TXT", 4, ""},
                                     {"OLD.DIR", -1, ""},     {"OLD.DIR/O1.TXT", 5, ""},
                                     {"OLD.DIR/X.Y", -1, ""}, {"OLD.DIR/X.Y/XY.TXT", 6, ""},
                                     {"ROOT2", 7, "h"},       {"Long name here.txt", 8, ""}};
  fs::path img = dir_.path() / "v.img";
  ASSERT_EQ(antest::make_image(dir_.path(), img, "-F 16 -s 4 -n VOLLABEL", 20000, tree), "");
  mount(img);
  Collected c;
  walk(c);
  // mtools keeps the order of creation; a directory's files come before its
  // subdirectories, and each subtree is contiguous.
  const std::vector<std::string> want = {
      "\\ROOT1.TXT", "\\ROOT2",        "\\LONGNA~1.TXT",    "\\A\\A1.TXT",
      "\\A\\A2.TXT", "\\A\\B\\B1.TXT", "\\OLD.DIR\\O1.TXT", "\\OLD.DIR\\X.Y\\XY.TXT"};
  EXPECT_EQ(c.paths, want);
  EXPECT_EQ(analysis::walk.files, 8u);
  EXPECT_EQ(analysis::walk.directories, 4u);
  EXPECT_EQ(analysis::walk.bytes, 36u);
  // Copies of the packed header's fields: a check binds a reference.
  EXPECT_EQ(uint32_t(analysis::walk.header.files), 8u);
  EXPECT_EQ(uint32_t(analysis::walk.header.directories), 4u);
  EXPECT_EQ(analysis::walk.unreadable, 0u);
}

TEST_F(Walk, DiscontinueKeepsWhatWasRecordedAndStillCountsSiblingDirectories) {
  std::vector<antest::Entry> tree = {{"R.TXT", 1, ""}};
  for (int i = 0; i < 5; ++i) {
    tree.push_back({"D" + std::to_string(i), -1, ""});
    tree.push_back({"D" + std::to_string(i) + "/F.TXT", 10, ""});
  }
  fs::path img = dir_.path() / "v.img";
  ASSERT_EQ(antest::make_image(dir_.path(), img, "-F 16 -s 4", 20000, tree), "");
  mount(img);
  static int polls, reads;
  polls = reads = 0;
  Collected c;
  // The user discontinues when asked the third time: at D2. The root is
  // entered before any file is recorded: its keyboard read may not ask.
  walk(c, analysis::WalkHooks{[](bool may_ask) {
                                ++reads;
                                return may_ask && ++polls == 3;
                              },
                              nullptr, nullptr});
  EXPECT_TRUE(analysis::walk.walkstop);
  EXPECT_EQ(c.paths, (std::vector<std::string>{"\\R.TXT", "\\D0\\F.TXT", "\\D1\\F.TXT"}));
  EXPECT_EQ(analysis::walk.directories, 5u);  // the unwinding walk passes over D2..D4
  EXPECT_EQ(polls, 3);                        // asked once per directory entered, then never
  EXPECT_EQ(reads, 4);                        // the root, D0, D1, D2
}

// Discontinued three levels down: every subdirectory still pending on the
// way back up is counted, at each level, and nothing below them is listed.
TEST_F(Walk, DiscontinueDeepDownCountsThePendingDirectoriesOfEveryLevel) {
  std::vector<antest::Entry> tree = {
      {"R.TXT", 1, ""},      {"A", -1, ""},         {"A/F.TXT", 2, ""},      {"A/A1", -1, ""},
      {"A/A1/F.TXT", 3, ""}, {"A/A1/X", -1, ""},    {"A/A1/X/F.TXT", 4, ""}, {"A/A1/X/Y", -1, ""},
      {"A/A2", -1, ""},      {"A/A2/F.TXT", 5, ""}, {"A/A3", -1, ""},        {"A/A3/A4", -1, ""},
      {"B", -1, ""},         {"B/F.TXT", 6, ""},    {"B/B1", -1, ""}};
  fs::path img = dir_.path() / "v.img";
  ASSERT_EQ(antest::make_image(dir_.path(), img, "-F 16 -s 4", 20000, tree), "");
  mount(img);
  static int polls, reads;
  polls = reads = 0;
  Collected c;
  // Asked the third time on entering X: A, A1, X are entered, then X's
  // listing never happens; A2 and A3 (A's) and B (the root's) are passed over.
  walk(c, analysis::WalkHooks{[](bool may_ask) {
                                ++reads;
                                return may_ask && ++polls == 3;
                              },
                              nullptr, nullptr});
  EXPECT_TRUE(analysis::walk.walkstop);
  EXPECT_EQ(c.paths, (std::vector<std::string>{"\\R.TXT", "\\A\\F.TXT", "\\A\\A1\\F.TXT"}));
  EXPECT_EQ(analysis::walk.directories, 6u);
  EXPECT_EQ(analysis::walk.header.directories, 6u);
  EXPECT_EQ(reads, 4);  // the root, A, A1, X
  EXPECT_EQ(analysis::walk.currentdir, "C:\\B");
}

// Directory entries of a damaged volume that lead back up (to the root, to
// a grandparent): each is counted as a directory and is one unreadable
// place; the walk goes on with the rest and ends.
TEST_F(Walk, EntriesLeadingBackUpAreUnreadableAndTheWalkEnds) {
  std::vector<antest::Entry> tree = {
      {"F.TXT", 1, ""},     {"A", -1, ""},     {"A/A.TXT", 2, ""},     {"A/B", -1, ""},
      {"A/B/B.TXT", 3, ""}, {"A/B/C", -1, ""}, {"A/B/C/C.TXT", 4, ""}, {"LOOP", -1, ""},
      {"Z", -1, ""},        {"Z/Z.TXT", 5, ""}};
  fs::path img = dir_.path() / "v.img";
  ASSERT_EQ(antest::make_image(dir_.path(), img, "-F 16 -s 4", 20000, tree), "");
  std::string bytes;
  {
    std::ifstream in(img, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto entry = [&](const char* name11) {
    std::size_t at = bytes.find(std::string(name11, 11) + '\x10');
    EXPECT_NE(at, std::string::npos) << name11;
    return at;
  };
  const std::size_t a = entry("A          "), c = entry("C          "), loop = entry("LOOP       ");
  ASSERT_TRUE(a != std::string::npos && c != std::string::npos && loop != std::string::npos);
  bytes[c + 26] = bytes[a + 26];  // C is A again
  bytes[c + 27] = bytes[a + 27];
  bytes[loop + 26] = bytes[loop + 27] = 0;  // LOOP is the root
  {
    std::ofstream out(img, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  mount(img);
  Collected got;
  walk(got);
  EXPECT_EQ(got.paths,
            (std::vector<std::string>{"\\F.TXT", "\\A\\A.TXT", "\\A\\B\\B.TXT", "\\Z\\Z.TXT"}));
  EXPECT_EQ(analysis::walk.directories, 5u);  // A, B, C, LOOP, Z
  EXPECT_EQ(analysis::walk.unreadable, 2u);
  EXPECT_EQ(analysis::walk.first_unreadable, "C:\\A\\B\\C");
  EXPECT_EQ(analysis::walk.first_error, pc::dos::kPathNotFound);
}

TEST_F(Walk, ARecordThatCannotBeKeptAsksWhetherToGoOn) {
  std::vector<antest::Entry> tree = {{"A.TXT", 1, ""}, {"B.TXT", 2, ""}, {"C.TXT", 3, ""}};
  fs::path img = dir_.path() / "v.img";
  ASSERT_EQ(antest::make_image(dir_.path(), img, "-F 16 -s 4", 20000, tree), "");
  mount(img);
  Collected go;
  go.refuse_at = 1;
  walk(go, analysis::WalkHooks{nullptr, nullptr, [] { return true; }});  // Ok: go on
  EXPECT_EQ(go.paths, (std::vector<std::string>{"\\A.TXT", "\\C.TXT"}));
  Collected stop;
  stop.refuse_at = 1;
  walk(stop, analysis::WalkHooks{nullptr, nullptr, [] { return false; }});  // Discontinue
  EXPECT_EQ(stop.paths, (std::vector<std::string>{"\\A.TXT"}));
  EXPECT_TRUE(analysis::walk.walkstop);
}

TEST_F(Walk, DatabaseOnTheProgramDriveHoldsTheHeaderAndOneRecordPerFile) {
  std::vector<antest::Entry> tree = {{"A.TXT", 100, ""}, {"S", -1, ""}, {"S/B.BIN", 70000, ""}};
  fs::path img = dir_.path() / "v.img";
  ASSERT_EQ(antest::make_image(dir_.path(), img, "-F 16 -s 4", 20000, tree), "");
  mount(img);
  // The program drive is D: (the next letter after the user's drives).
  analysis::Database db;
  char path[128];
  analysis::database_path("D:\\", path, sizeof path);
  EXPECT_STREQ(path, "D:\\DREXA.$$$");
  ASSERT_TRUE(analysis::db_create(db, path));
  analysis::fill_header(analysis::walk.header, "C:", analysis::pack_time(10, 0, 0),
                        analysis::pack_date(2026, 12, 22));
  ASSERT_TRUE(analysis::db_append(db, &analysis::walk.header, analysis::kHeaderBytes));
  analysis::start_walk(analysis::database_sink(db));
  analysis::BuildPathList("C:", "*.*");
  analysis::set_check_words(analysis::walk.header);
  ASSERT_TRUE(analysis::db_rewrite_header(db, analysis::walk.header));
  ASSERT_TRUE(analysis::db_flush(db));

  // The file on the host, read with nothing of ours: in the run's own layer
  // of the program drive, never in the program's directory.
  fs::path layer = pc::dos::program_work_dir();
  ASSERT_FALSE(layer.empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "prog" / "DREXA.$$$"));
  std::ifstream f(layer / "DREXA.$$$", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 96u + 2 * 101u);
  auto u32 = [&](std::size_t o) {
    return uint32_t(bytes[o] | bytes[o + 1] << 8 | bytes[o + 2] << 16 |
                    uint32_t(bytes[o + 3]) << 24);
  };
  EXPECT_EQ(u32(50), 2u);      // files
  EXPECT_EQ(u32(56), 1u);      // directories
  EXPECT_EQ(u32(62), 70100u);  // bytes
  EXPECT_EQ(bytes[48] | bytes[49] << 8, util::crc16dword(2, 0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[96 + 3])), "\\");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[96 + 83])), "A");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[96 + 92])), ".TXT");
  EXPECT_EQ(u32(96 + 97), 100u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[197 + 3])), "\\S\\");
  EXPECT_EQ(u32(197 + 97), 70000u);

  // Read back through the stream, as the table does.
  ASSERT_TRUE(analysis::db_rewind(db));
  analysis::DatabaseHeader h;
  ASSERT_TRUE(analysis::db_read(db, &h, analysis::kHeaderBytes));
  PathRecord r;
  int n = 0;
  while (analysis::db_read(db, &r, analysis::kRecordBytes)) ++n;
  EXPECT_EQ(n, 2);
  analysis::db_discard(db);
  EXPECT_FALSE(fs::exists(layer / "DREXA.$$$"));
  EXPECT_FALSE(fs::exists(dir_.path() / "prog" / "DREXA.$$$"));
}

// A write of the database that fails (a drive with one free cluster, so the
// first flush of the buffer is cut short) stays failed: after room is made
// on the drive, every later append and flush still answers false, so no
// caller takes the database for whole. The header and the reads back work
// on what the file holds.
TEST_F(Walk, AFailedDatabaseWriteStaysFailed) {
  std::vector<antest::Entry> tree = {{"A.TXT", 10, ""}};
  fs::path img = dir_.path() / "full.img";
  ASSERT_EQ(antest::make_image(dir_.path(), img, "-F 12 -s 1", 1440, tree), "");
  uint64_t used = 0, total = 0;
  ASSERT_TRUE(antest::fsck_clusters(dir_.path(), img, used, total));
  fs::path filler = dir_.path() / "FILL.BIN";
  { std::ofstream(filler, std::ios::binary) << std::string((total - used - 1) * 512, 'f'); }
  ASSERT_EQ(antest::run("mcopy -i " + antest::sh_quote(img) + " " + antest::sh_quote(filler) +
                            " ::/FILL.BIN",
                        dir_.path())
                .status,
            0);
  mount(img);
  analysis::Database db;
  ASSERT_TRUE(analysis::db_create(db, "C:\\DB.$$$"));
  analysis::DatabaseHeader h;
  analysis::fill_header(h, "C:", 0, 0);
  ASSERT_TRUE(analysis::db_append(db, &h, analysis::kHeaderBytes));
  PathRecord r;
  analysis::split_path("C:\\DIR\\F.TXT", r);
  bool failed = false;
  for (int i = 0; i < 2000 && !failed; ++i)
    failed = !analysis::db_append(db, &r, analysis::kRecordBytes);
  ASSERT_TRUE(failed) << "64 KB of records went to a drive with 512 bytes free";
  EXPECT_TRUE(db.failed);
  ASSERT_EQ(pc::dos::remove("C:\\FILL.BIN"), pc::dos::kOk);  // room again
  EXPECT_FALSE(analysis::db_append(db, &r, analysis::kRecordBytes));
  EXPECT_FALSE(analysis::db_flush(db));
  EXPECT_FALSE(analysis::db_flush(db));
  // What the file holds is still the file's: the header goes over it and it
  // reads back (the records that fitted).
  EXPECT_TRUE(analysis::db_rewrite_header(db, h));
  ASSERT_TRUE(analysis::db_rewind(db));
  analysis::DatabaseHeader back;
  EXPECT_TRUE(analysis::db_read(db, &back, analysis::kHeaderBytes));
  int n = 0;
  while (analysis::db_read(db, &r, analysis::kRecordBytes)) ++n;
  EXPECT_EQ(n, (512 - 96) / 101);
  analysis::db_discard(db);
}

// Records read back in place, as the table reads them: every record as it
// was written, also those that straddle two fills of the stream's buffer, and
// after the end the last record is still there to be shown.
TEST_F(Walk, RecordsReadInPlaceAreThoseWritten) {
  fs::path img = dir_.path() / "v.img";
  ASSERT_EQ(antest::make_image(dir_.path(), img, "-F 16 -s 4", 20000, {{"A.TXT", 1, ""}}), "");
  mount(img);
  analysis::Database db;
  ASSERT_TRUE(analysis::db_create(db, "D:\\DREXA.$$$"));
  analysis::DatabaseHeader header;
  analysis::fill_header(header, "C:", 0, 0);
  ASSERT_TRUE(analysis::db_append(db, &header, analysis::kHeaderBytes));
  const int count = 2000;  // three buffers of 64 KB and more
  auto record = [](int i) {
    PathRecord r;
    char path[64];
    std::snprintf(path, sizeof path, "C:\\D%03d\\F%05d.DAT", i % 7, i);
    analysis::split_path(path, r);
    r.size = uint32_t(i) * 7919u;
    return r;
  };
  for (int i = 0; i < count; ++i) {
    PathRecord r = record(i);
    ASSERT_TRUE(analysis::db_append(db, &r, analysis::kRecordBytes));
  }
  ASSERT_TRUE(analysis::db_rewind(db));
  EXPECT_EQ(analysis::db_last_record(db), nullptr);
  ASSERT_TRUE(analysis::db_read(db, &header, analysis::kHeaderBytes));
  int n = 0;
  while (const uint8_t* bytes = analysis::db_next_record(db)) {
    PathRecord want = record(n);
    ASSERT_EQ(std::memcmp(bytes, &want, analysis::kRecordBytes), 0) << "record " << n;
    ++n;
  }
  EXPECT_EQ(n, count);
  PathRecord last = record(count - 1);
  ASSERT_NE(analysis::db_last_record(db), nullptr);
  EXPECT_EQ(std::memcmp(analysis::db_last_record(db), &last, analysis::kRecordBytes), 0);
  EXPECT_EQ(analysis::db_next_record(db), nullptr);  // and stays at the end
  analysis::db_discard(db);
}

// Ctrl-Break during a walk: DOS with break checking on takes a pending break
// at the entry of the next call, so the break handler runs within a few files
// of the key, even inside one directory of thousands of files and with no
// keyboard poll of the program's own. The key either has reached the keyboard
// already or still waits as a byte in the terminal (here a pipe read by the
// front end's input reader).
struct BreakDuringWalk {
  int type_at = 100;  // the record at which Ctrl-C is typed
  int fd = -1;        // the terminal's write end; -1: the keyboard gets the break at once
  int recorded = 0;
  int breaks = 0;
  int seen_at = -1;  // records kept when the handler ran
};
BreakDuringWalk g_bdw;

bool record_and_type(void*, const PathRecord&, uint64_t) {
  if (g_bdw.recorded++ == g_bdw.type_at) {
    if (g_bdw.fd < 0) {
      pc::keyboard::push_break();
    } else {
      EXPECT_EQ(::write(g_bdw.fd, "\x03", 1), 1);
    }
  }
  return true;
}

void on_break() {
  if (g_bdw.breaks++ == 0) g_bdw.seen_at = g_bdw.recorded;
}

// The front end of a terminal whose bytes come from a pipe: what the program
// gets when it lets the front end run is what the real reader decodes.
class PipeFrontEnd final : public pc::term::FrontEnd {
 public:
  explicit PipeFrontEnd(int fd) : input_(fd) {}
  void pump(int) override { input_.read(0); }
  void wait_input(int) override { input_.read(0); }
  void stop() override {}

 private:
  pc::term::InputReader input_;
};

TEST_F(Walk, CtrlBreakIsTakenAtTheNextDosCallInsideALongDirectory) {
  constexpr int kFiles = 3000;
  fs::path host = dir_.path() / "host";
  fs::create_directories(host / "BIG");
  for (int i = 0; i < kFiles; ++i) std::ofstream(host / "BIG" / ("F" + std::to_string(i) + ".TXT"));
  mount(host);
  for (bool in_terminal : {false, true}) {
    SCOPED_TRACE(in_terminal ? "Ctrl-C waiting in the terminal" : "break in the keyboard");
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(fds), 0);
    PipeFrontEnd front(fds[0]);
    pc::keyboard::reset();
    g_bdw = BreakDuringWalk{};
    g_bdw.fd = in_terminal ? fds[1] : -1;
    pc::term::current_front_end() = &front;
    pc::dos::set_break_check(true);
    auto old = pc::dos::set_break_handler(on_break);
    analysis::fill_header(analysis::walk.header, "C:", 0, 0);
    analysis::start_walk(analysis::WalkSink{nullptr, &record_and_type}, {});
    analysis::BuildPathList("C:", "*.*");
    pc::dos::set_break_handler(old);
    pc::dos::set_break_check(false);
    pc::term::current_front_end() = nullptr;
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(g_bdw.recorded, kFiles);  // the handler returned: the walk went on
    EXPECT_EQ(g_bdw.breaks, 1);
    EXPECT_GT(g_bdw.seen_at, g_bdw.type_at);
    EXPECT_LE(g_bdw.seen_at, g_bdw.type_at + 1 + pc::keyboard::kCallsPerInputLook);
  }
}

TEST_F(Walk, HostFileOf4GiBOrMoreKeepsItsTrueSize) {
  fs::path root = dir_.path() / "host";
  fs::create_directories(root);
  std::ofstream(root / "SMALL.TXT") << "12345";
  fs::path big = root / "HUGE.BIN";
  std::ofstream(big).close();
  fs::resize_file(big, (5ull << 30) + 7);  // sparse: nothing is written
  mount(root);
  Collected c;
  walk(c);
  ASSERT_EQ(c.sizes.size(), 2u);
  uint64_t total = c.sizes[0] + c.sizes[1];
  EXPECT_EQ(total, (5ull << 30) + 12);
  EXPECT_EQ(analysis::walk.bytes, (5ull << 30) + 12);
  ASSERT_EQ(analysis::walk.big_files.size(), 1u);
  std::size_t index = c.sizes[0] > 100 ? 0 : 1;
  PathRecord saturated;
  saturated.size = analysis::kSizeSaturated;
  EXPECT_EQ(analysis::record_size(index, saturated), (5ull << 30) + 7);

  // And the command-line table says the same.
  antest::Json j = antest::table_json(dir_.path(), antest::sh_quote(root));
  EXPECT_EQ(j["bytes"].u64(), (5ull << 30) + 12);
  const antest::Json& r64 = j["rows"].items[6];
  EXPECT_EQ(r64["clusters"].u64(), (5ull << 30) / 65536 + 1 + 1);  // +1 each for the 7 and 5 bytes
}

// The records a sink kept, as the database would hold them: name and size
// field. The record at refuse_at is not kept (a failed append the user
// chose to go on after).
struct KeptRecords {
  std::vector<std::string> names;
  std::vector<uint32_t> fields;
  int refuse_at = -1;
  int calls = 0;
};

bool keep_record(void* context, const PathRecord& r, uint64_t) {
  auto* k = static_cast<KeptRecords*>(context);
  if (k->calls++ == k->refuse_at) return false;
  k->names.push_back(std::string(r.name) + r.extension);
  k->fields.push_back(uint32_t(r.size));  // a copy: the record is packed
  return true;
}

bool go_on_after_record_error() {
  return true;
}

// The big-file table is keyed by the index of the record in the database:
// a record that could not be kept shifts no later file of 4 GiB or more onto
// another file's size, and a big file whose record was not kept leaves no
// size behind.
TEST_F(Walk, BigFileSizesFollowTheRecordsKeptAfterADroppedRecord) {
  fs::path root = dir_.path() / "host";
  fs::create_directories(root);
  const std::vector<std::pair<std::string, uint64_t>> files = {{"A.TXT", 5},
                                                              {"B1.BIN", (5ull << 30) + 1},
                                                              {"C.TXT", 7},
                                                              {"D2.BIN", (6ull << 30) + 3},
                                                              {"E3.BIN", (7ull << 30) + 9}};
  for (const auto& [name, size] : files) {
    std::ofstream(root / name).close();
    fs::resize_file(root / name, size);  // sparse: nothing is written
  }
  mount(root);
  std::map<std::string, uint64_t> truth(files.begin(), files.end());
  for (int refuse : {0, 1, 2, 3}) {
    SCOPED_TRACE("record " + std::to_string(refuse) + " not kept");
    KeptRecords k;
    k.refuse_at = refuse;
    analysis::fill_header(analysis::walk.header, "C:", 0, 0);
    analysis::start_walk(analysis::WalkSink{&k, &keep_record},
                         analysis::WalkHooks{nullptr, nullptr, &go_on_after_record_error});
    analysis::BuildPathList("C:", "*.*");
    ASSERT_EQ(k.names.size(), files.size() - 1);
    EXPECT_EQ(analysis::walk.files, files.size());
    EXPECT_EQ(analysis::walk.records, files.size() - 1);
    std::size_t big_kept = 0;
    for (std::size_t i = 0; i < k.names.size(); ++i) {
      EXPECT_EQ(analysis::record_size(i, k.fields[i]), truth[k.names[i]]) << k.names[i];
      big_kept += k.fields[i] == analysis::kSizeSaturated;
    }
    EXPECT_EQ(analysis::walk.big_files.size(), big_kept);
  }
}

// A directory removed while the walk is under way, after its parent's
// listing showed it and before the walk enters it: one unreadable place,
// named by its DOS path and by its host path (its long host name, not the
// alias), and the rest of the tree is walked.
TEST_F(Walk, ADirectoryThatVanishesDuringTheWalkIsAnUnreadablePlace) {
  fs::path root = dir_.path() / "host";
  antest::write_host_tree(root, {{"A", -1, ""},
                                 {"A/Gone Away", -1, ""},
                                 {"A/Gone Away/F.TXT", 3, ""},
                                 {"A/STAYS.TXT", 5, ""},
                                 {"B", -1, ""},
                                 {"B/KEEP.TXT", 7, ""}});
  mount(root);
  static fs::path doomed;
  doomed = root / "A" / "Gone Away";
  Collected c;
  walk(c, analysis::WalkHooks{[](bool) {
                                const std::string& d = analysis::walk.currentdir;
                                if (d.size() > 9 && d.substr(d.size() - 9) == "\\GONEAW~1")
                                  fs::remove_all(doomed);
                                return false;
                              },
                              nullptr, nullptr});
  EXPECT_EQ(c.paths, (std::vector<std::string>{"\\A\\STAYS.TXT", "\\B\\KEEP.TXT"}));
  EXPECT_EQ(analysis::walk.unreadable, 1u);
  ASSERT_EQ(analysis::walk.unreadable_places.size(), 1u);
  const analysis::UnreadablePlace& p = analysis::walk.unreadable_places[0];
  EXPECT_EQ(p.dos_path, "C:\\A\\GONEAW~1");
  EXPECT_EQ(fs::path(p.host_path), doomed);
  EXPECT_NE(p.error, pc::dos::kOk);
  EXPECT_EQ(analysis::walk.first_unreadable, "C:\\A\\GONEAW~1");
}

}  // namespace
