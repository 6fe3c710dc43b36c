// The walk's keyboard read with its windows: once per directory entered, a
// key typed before the first file is recorded is used up and asks nothing,
// Esc included; the database then holds every file.
#include <string>
#include <vector>

#include "analysis/drive_walk.h"
#include "analysis/path_list.h"
#include "analysis_fixture.h"
#include "pc/dos/drive_table.h"
#include "pc/keyboard.h"
#include "windows/fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(WalkKeyboard, KeysTypedBeforeTheFirstFileAreUsedUpWithoutAQuestion) {
  antest::TempDir dir;
  // The root and A hold no file: the walk reads the keyboard there first.
  std::vector<antest::Entry> tree = {
      {"A", -1, ""},        {"B", -1, ""}, {"B/B1.TXT", 10, ""}, {"C", -1, ""},
      {"C/C1.TXT", 20, ""}, {"D", -1, ""}, {"D/D1.TXT", 30, ""}};
  fs::path img = dir.path() / "v.img";
  ASSERT_EQ(antest::make_image(dir.path(), img, "-F 16 -s 4", 20000, tree), "");
  testwin::start_machine();
  fs::create_directories(dir.path() / "prog");
  std::string error;
  ASSERT_TRUE(
      pc::dos::mount_drives({{'C', img.string(), true}}, (dir.path() / "prog").string(), error))
      << error;

  int w = windows::ini_wins("BODY1::general_analysis");
  analysis::fill_header(analysis::walk.header, "C:", 0, 0);
  analysis::Database db;
  analysis::database_path("D:\\", db.path, sizeof db.path);
  ASSERT_TRUE(analysis::create_database(w, db));
  // Esc, then Enter, typed at once; and an Enter later for a question. Were
  // the Esc kept until a file is recorded, the Interrupt Query would take
  // that later Enter as its default answer, Discontinue.
  testwin::esc();
  testwin::enter();
  testwin::later_key(0x0D, 0x1C);
  EXPECT_EQ(analysis::walk_into_database(w, db).outcome, analysis::WalkOutcome::kComplete);
  EXPECT_FALSE(analysis::walk.walkstop);
  EXPECT_EQ(analysis::walk.files, 3u);
  EXPECT_EQ(analysis::walk.directories, 4u);
  EXPECT_TRUE(pc::keyboard::buffer_empty());
  EXPECT_EQ(testwin::page_text().find("Interrupt Query"), std::string::npos);
  analysis::db_discard(db);
  windows::free_wins(w);
  pc::dos::unmount_all();
  analysis::reset_walk();
}

}  // namespace
