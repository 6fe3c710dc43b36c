// DOS's own tables in pc::mem, built at mount time from the drive table and
// the machine description, at the addresses DOS keeps them below 64 KB:
//
//   0060:0000  DOS data: the list of lists (with the NUL device header at
//              22h), the CDS array (88 bytes per letter), the DPB chain, the
//              device driver chain, the drive data tables of INT 2Fh 0803h
//   0A00:0000  the first memory control block: DOS, the shell, the resident
//              programs of the machine file, then the program's own block
//              (environment, PSP "DREXA") up to the top of conventional memory,
//              with the far-heap arena inside it.
#pragma once

#include <cstdint>
#include <string>

#include "pc/mem.h"

namespace pc::dos {

constexpr uint16_t kDosDataSegment = 0x0060;
constexpr uint16_t kFirstMcbSegment = 0x0A00;

// Writes the current directory path of a letter into its CDS entry ("C:\\DIR").
void update_cds_path(int drive0, const std::string& path);

// The segment of the program's PSP (its memory block follows its MCB).
uint16_t program_psp_segment();

// The number of CDS entries (LASTDRIVE): at least 5, else the highest letter.
int cds_count();

}  // namespace pc::dos
