// What every command-line mode prints alike: JSON strings, the drive's
// identity that opens each JSON object, and whether the walk was complete.
//
//   std::printf("{");
//   analysis::print_json_identity('C');         // "drive":"C:","label":...,
//   std::printf("\"rows\":[...],");
//   analysis::print_json_completeness(result);  // "complete":true,"unreadable":[]
//   std::printf("}\n");
#pragma once

#include <string>

#include "analysis/drive_walk.h"

namespace analysis {

// A JSON string, with its quotes, of a host's own bytes (UTF-8); of CP437 text.
std::string json_utf8_string(const std::string& text);
std::string json_string(const std::string& cp437);

// The drive's label without its trailing blanks (CP437), "" for none.
std::string drive_label(char letter);

// "drive":"C:","label":"DATA" or null,"volume_serial":"1234-ABCD","file_system":"FAT32",
void print_json_identity(char letter);
// "complete":true|false,"unreadable":[host paths or DOS paths]
void print_json_completeness(const WalkResult& result);

}  // namespace analysis
