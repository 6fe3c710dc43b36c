// The headless runner: a script of keys, clicks, expectations and screen dumps
// played against the program on the virtual clock. Keys are delivered as a
// person would press them: only when the program has polled the keyboard with
// nothing to read and the screen has been still for 50 ms, so no key is lost
// to a keyboard flush, a colour sweep or a progress poll.
//
//   std::vector<ScriptCommand> cmds;
//   if (!parse_script(text, cmds, error)) fail(error);
//   ScriptRunner runner(std::move(cmds));
//   ... at each pump:      if (auto st = runner.step(false)) end(*st);
//   ... at an empty poll:  if (auto st = runner.step(true)) end(*st);
//   ... when the program ends first: int st = runner.finish();  // -1: keep its status
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/term/input_decoder.h"
#include "pc/video/page_watch.h"

namespace pc::term {

struct ScriptCommand {
  enum class Kind { kInput, kExpect, kDump, kAttrs } kind = Kind::kInput;
  std::vector<InputEvent> input;  // kInput: keys, or a press and a release
  std::string text;               // kExpect: UTF-8 text; kDump/kAttrs: the file
  int line = 0;                   // line number in the script, for messages
};

// Parses the whole script. On error returns false with "line N: ..." in error.
bool parse_script(std::string_view script, std::vector<ScriptCommand>& out, std::string& error);

constexpr uint64_t kStillMs = 50;  // the screen must rest this long before a key
constexpr uint64_t kExpectTimeoutMs = 60000;
constexpr int kExpectFailedStatus = 3;
constexpr int kScriptErrorStatus = 2;

class ScriptRunner {
 public:
  explicit ScriptRunner(std::vector<ScriptCommand> commands, std::FILE* err = stderr);

  // Called whenever the front end runs; `empty_poll` when the program has
  // just polled the keyboard and found nothing. Returns the process status
  // when the run is over.
  std::optional<int> step(bool empty_poll);
  // The program ended by itself: runs the rest of the script against the final
  // screen. Returns a status that replaces the program's (3 for a failed
  // expectation), or -1.
  int finish();
  bool script_done() const { return next_ == commands_.size() && queue_.empty(); }

 private:
  bool write_file(const ScriptCommand& c, const std::string& content);
  void fail_expect(const ScriptCommand& c);
  void deliver(const InputEvent& e);

  std::vector<ScriptCommand> commands_;
  std::size_t next_ = 0;
  std::deque<InputEvent> queue_;
  std::FILE* err_ = stderr;
  video::PageWatch watch_;
  uint64_t last_change_ms_ = 0;
  bool expect_waiting_ = false;
  bool screen_checked_ = false;  // the current screen was searched for the expectation
  // The waiting expectation was searched for on the whole screen, and the
  // rows changed since then: a text lies within one row, so only those rows
  // can show it now.
  bool searched_whole_ = false;
  std::vector<bool> changed_rows_;
  uint64_t expect_start_ms_ = 0;
  uint64_t press_ms_ = 0;
  uint16_t buttons_ = 0;
};

}  // namespace pc::term
