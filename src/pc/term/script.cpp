/*
 * Parses a script into commands and plays them against the running program. parse_script turns
 * key, type and click lines into input events and checks the text before anything runs.
 * ScriptRunner::step then does a little on each call: it notes screen changes, runs commands until
 * one has to wait, and delivers at most one queued event. Key presses wait for a still screen,
 * expect waits for its text, and a dump waits for a still screen and an empty queue. finish deals
 * with the commands left over, without waiting.
 */
#include "pc/term/script.h"

#include <cerrno>
#include <cstring>

#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/mouse.h"
#include "pc/term/cp437.h"
#include "pc/term/screen_text.h"

namespace pc::term {
namespace {

// The result points into the same text; parse_script relies on that when it subtracts data
// pointers.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool parse_int(std::string_view s, int& out) {
  // Four digits at most, so 9999 is the largest value and the sum cannot overflow; a sign is
  // refused.
  if (s.empty() || s.size() > 4) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    s = trim(s);
    if (s.empty()) break;
    std::size_t end = s.find_first_of(" \t");
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end);
  }
  return out;
}

}  // namespace

// Stops at the first bad line and puts its number in error; out then holds the commands before it.
bool parse_script(std::string_view script, std::vector<ScriptCommand>& out, std::string& error) {
  out.clear();
  int line_no = 0;
  while (!script.empty()) {
    std::size_t nl = script.find('\n');
    std::string_view raw = script.substr(0, nl);
    script.remove_prefix(nl == std::string_view::npos ? script.size() : nl + 1);
    ++line_no;
    // arg is cut from raw, not from the trimmed line, so a CR left here would end up in the text
    // of type and expect.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    std::size_t sp = line.find_first_of(" \t");
    std::string_view cmd = line.substr(0, sp);
    // The argument keeps its inner and trailing blanks for type and expect.
    std::string_view arg;
    if (sp != std::string_view::npos) {
      // Skips one separator only: for "type", two blanks and "hi", cmd starts at 0 and is 4 long,
      // so arg starts at 5 and keeps the second blank.
      std::size_t at = std::size_t(cmd.data() - raw.data()) + cmd.size() + 1;
      arg = at <= raw.size() ? raw.substr(at) : std::string_view();
    }
    auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(line_no) + ": " + what;
      return false;
    };
    ScriptCommand c;
    c.line = line_no;
    if (cmd == "key") {
      auto names = words(arg);
      if (names.empty()) return fail("key needs at least one key name");
      for (auto name : names) {
        auto e = parse_key_name(name);
        if (!e) return fail("unknown key name '" + std::string(name) + "'");
        c.input.push_back(*e);
      }
    } else if (cmd == "type") {
      if (arg.empty()) return fail("type needs a text");
      for (char ch : utf8_to_cp437(arg)) {
        InputEvent e;
        e.key = key_for_char(uint8_t(ch));
        c.input.push_back(e);
      }
    } else if (cmd == "click" || cmd == "rclick") {
      auto args = words(arg);
      int col = 0, row = 0;
      if (args.size() != 2 || !parse_int(args[0], col) || !parse_int(args[1], row))
        return fail(std::string(cmd) + " needs a column and a row");
      InputEvent e;
      e.kind = InputEvent::Kind::kMouse;
      e.mouse.col = col;
      e.mouse.row = row;
      e.mouse.button = cmd == "click" ? 0 : 1;
      e.mouse.action = MouseAction::kPress;
      c.input.push_back(e);
      // One click is two events; step holds the release back until kStillMs after the press.
      e.mouse.action = MouseAction::kRelease;
      c.input.push_back(e);
    } else if (cmd == "expect") {
      if (arg.empty()) return fail("expect needs a text");
      c.kind = ScriptCommand::Kind::kExpect;
      c.text = std::string(arg);
    } else if (cmd == "dump" || cmd == "attrs") {
      std::string_view file = trim(arg);
      if (file.empty()) return fail(std::string(cmd) + " needs a file name");
      c.kind = cmd == "dump" ? ScriptCommand::Kind::kDump : ScriptCommand::Kind::kAttrs;
      c.text = std::string(file);
    } else {
      return fail("unknown command '" + std::string(cmd) + "'");
    }
    out.push_back(std::move(c));
  }
  return true;
}

ScriptRunner::ScriptRunner(std::vector<ScriptCommand> commands, std::FILE* err)
    : commands_(std::move(commands)), err_(err) {
  // The start counts as a change, so nothing is idle until kStillMs later.
  last_change_ms_ = clock::now_ms();
}

bool ScriptRunner::write_file(const ScriptCommand& c, const std::string& content) {
  std::FILE* f = std::fopen(c.text.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // Buffered data may reach the file only at fclose, so a failure there counts as well.
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok)
    std::fprintf(err_, "drexa: script line %d: cannot write %s: %s\n", c.line, c.text.c_str(),
                 std::strerror(errno));
  return ok;
}

void ScriptRunner::fail_expect(const ScriptCommand& c) {
  std::fprintf(err_, "drexa: script line %d: \"%s\" did not appear; the screen:\n", c.line,
               c.text.c_str());
  std::string screen = screen_text();
  std::fwrite(screen.data(), 1, screen.size(), err_);
  std::fflush(err_);
}

void ScriptRunner::deliver(const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::Kind::kKey:
      keyboard::push(e.key.ch, e.key.scan, e.key.shift);
      break;
    case InputEvent::Kind::kBreak:
      keyboard::push_break();
      break;
    case InputEvent::Kind::kMouse:
      buttons_ = apply_mouse(buttons_, e.mouse);
      // step measures the delay of the release from here, when the press is delivered, not from
      // when it was queued.
      if (e.mouse.action == MouseAction::kPress) press_ms_ = clock::now_ms();
      mouse::feed(e.mouse.col, e.mouse.row, buttons_);
      break;
  }
}

std::optional<int> ScriptRunner::step(bool empty_poll) {
  const uint64_t now = clock::now_ms();
  if (watch_.collect()) {
    last_change_ms_ = now;
    for (int y : watch_.rows()) {
      if (std::size_t(y) >= changed_rows_.size()) changed_rows_.resize(std::size_t(y) + 1);
      // Marks add up over several steps until the next search clears them.
      changed_rows_[std::size_t(y)] = true;
    }
    watch_.commit();
    screen_checked_ = false;
  }
  const bool idle = empty_poll && now - last_change_ms_ >= kStillMs;
  while (next_ < commands_.size()) {
    const ScriptCommand& c = commands_[next_];
    if (c.kind == ScriptCommand::Kind::kInput) {
      queue_.insert(queue_.end(), c.input.begin(), c.input.end());
    } else if (c.kind == ScriptCommand::Kind::kExpect) {
      // The screen is searched again only when it has changed.
      bool found = false;
      // A new expect searches the whole screen even if nothing has changed. While it waits, later
      // searches cover just the rows changed since the last one.
      if (!screen_checked_ || !expect_waiting_) {
        const bool rows_only = expect_waiting_ && searched_whole_;
        found = screen_contains(c.text, rows_only ? &changed_rows_ : nullptr);
        searched_whole_ = true;
        changed_rows_.assign(changed_rows_.size(), false);
        screen_checked_ = true;
      }
      if (!found) {
        if (!expect_waiting_) {
          expect_waiting_ = true;
          expect_start_ms_ = now;
        }
        // Leaves next_ on this command, so the next step tries it again; input already queued
        // still goes out below in the meantime.
        if (now - expect_start_ms_ < kExpectTimeoutMs) break;
        fail_expect(c);
        return kExpectFailedStatus;
      }
      expect_waiting_ = false;
      searched_whole_ = false;
    } else {
      // A dump shows the screen once the keys before it have been handled.
      if (!queue_.empty() || !idle) break;
      bool ok =
          write_file(c, c.kind == ScriptCommand::Kind::kDump ? screen_text() : screen_attrs());
      if (!ok) return kScriptErrorStatus;
    }
    ++next_;
  }
  if (!queue_.empty()) {
    const InputEvent& e = queue_.front();
    // A release follows its press after a moment, whatever the program does.
    bool release = e.kind == InputEvent::Kind::kMouse && e.mouse.action == MouseAction::kRelease;
    if ((release && now - press_ms_ >= kStillMs) || (!release && idle)) {
      // Copied because e refers into queue_, and pop_front destroys that element.
      InputEvent copy = e;
      queue_.pop_front();
      deliver(copy);
    }
  } else if (next_ == commands_.size() && idle) {
    return 0;
  }
  // An empty poll moves on the clock that the stillness and timeout tests above read.
  if (empty_poll) clock::advance_ms(keyboard::kPollWaitMs);
  return std::nullopt;
}

// Runs what is left in one pass: queued input is thrown away, and an expect gets a single look at
// the screen instead of its timeout.
int ScriptRunner::finish() {
  queue_.clear();
  for (; next_ < commands_.size(); ++next_) {
    const ScriptCommand& c = commands_[next_];
    switch (c.kind) {
      case ScriptCommand::Kind::kInput:
        break;  // nobody is there to read it
      case ScriptCommand::Kind::kExpect:
        if (!screen_contains(c.text)) {
          fail_expect(c);
          // Steps past the failed command, so a second call would not report it again.
          ++next_;
          return kExpectFailedStatus;
        }
        break;
      case ScriptCommand::Kind::kDump:
        if (!write_file(c, screen_text())) return kScriptErrorStatus;
        break;
      case ScriptCommand::Kind::kAttrs:
        if (!write_file(c, screen_attrs())) return kScriptErrorStatus;
        break;
    }
  }
  // -1 stands for no failure, distinct from the 0 that step returns when a script is done.
  return -1;
}

}  // namespace pc::term
