// Context help (module HELP): one page per help topic, opened by F1 (or a
// right click) in every window and on the main screen. The current topic is
// windows::helptopic. The pages come from the compressed help file beside the
// program (frame::paths.helppath); the first call expands it, checks it and
// keeps the image in virtual memory, so later calls only fetch it back.
//
//   help::help(windows::helptopic);   // returns when the user leaves the page
//
// The exit path releases help::helpstate.helphandle when helploaded is set.
//
// Image layout (51,600 bytes): the marker 4321h at 0, the length L of the
// checked area at 204, its CRC-16 at 206, and from 208 the 64 topic records of
// 803 bytes each: 3 free bytes, then the page text (window markup, NUL-ended).
#pragma once

#include <cstdint>

#include "memory/virtual_memory.h"

namespace help {

constexpr uint32_t kHelpImageBytes = 51600;
constexpr uint16_t kHelpMarker = 0x4321;
constexpr uint32_t kHelpLengthOffset = 204;
constexpr uint32_t kHelpChecksumOffset = 206;
constexpr uint32_t kHelpRecordsOffset = 208;
constexpr uint32_t kHelpRecordBytes = 803;
constexpr uint32_t kHelpTextOffset = 3;                                  // within a record
constexpr uint32_t kHelpTextBytes = kHelpRecordBytes - kHelpTextOffset;  // NUL included
constexpr int kHelpTopics = 64;
static_assert(kHelpRecordsOffset + kHelpTopics * kHelpRecordBytes == kHelpImageBytes);

struct HelpState {
  uint8_t helploaded = 0;           // the image is in virtual memory
  memory::VmHandle helphandle = 0;  // the handle holding it
};
extern HelpState helpstate;

void help(uint8_t topic);

// Whether a page text can be shown as a help window on the current screen:
// at least one line delimiter, every line code two hex digits, no more lines
// or words than a window takes, and the frame with its shadow on the screen.
bool pageusable(const char* text);

// Back to the start state (tests); releases nothing.
void reset_help();

}  // namespace help
