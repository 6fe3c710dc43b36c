// Code page 437 where the two borders of the machine share it: the upper
// half (80h-FFh: accented letters, box drawing, Greek and mathematical
// signs), one UTF-8 encoder and decoder, and the one mapping of every text
// that goes to the host's standard output and error. The lower halves differ on purpose
// and stay with their borders: the terminal shows 01h-1Fh and 7Fh as the
// PC's glyphs (pc/term/cp437.h), host file names take ASCII there
// (pc/dos/dos_names.h).
//
// A text for the host is made of a drive's bytes (a volume label, a name, a
// path, a message quoting them) and must never steer the terminal it is
// read on: every byte below 20h and 7Fh becomes the four characters \xNN,
// and so do C1 controls and bytes that are not UTF-8 in a host's own text.
// JSON strings carry the same characters as \u00NN escapes.
//
//   std::string line = pc::codepage::printable_cp437(label);   // CP437 bytes
//   std::string path = pc::codepage::printable_host(host_path); // host bytes
//   std::string json = "\"" + pc::codepage::json_cp437(label) + "\"";
//   std::fwrite(line.data(), 1, line.size(), stdout);            // never c_str()
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pc::codepage {

// Index: the CP437 byte minus 80h; value: its Unicode character.
// clang-format off
inline constexpr char32_t kCp437Upper[128] = {
    // 80h-9Fh: accented letters, currency, florin
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // A0h-AFh: accented letters, ordinals, inverted marks, fractions, guillemets
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // B0h-DFh: shades, box drawing, blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // E0h-FFh: Greek letters and mathematical signs, square, no-break space
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// The byte 80h-FFh whose character c is, or -1 when the upper half has none.
int upper_byte(char32_t c);

// Appends c (any Unicode scalar value) in UTF-8.
void append_utf8(std::string& out, char32_t c);
// Decodes one UTF-8 character at the start of `bytes`. Returns its length (0
// when more bytes are needed, -1 when the bytes are not UTF-8).
int decode_utf8(std::span<const uint8_t> bytes, char32_t& out);

// CP437 bytes for the host: 20h-7Eh as they are, the upper half as its
// characters in UTF-8, every other byte as \xNN.
std::string printable_cp437(std::string_view cp437);
// A host's own bytes (UTF-8 paths and messages): characters kept, every byte
// of a C0 or C1 control, of DEL and of what is not UTF-8 as \xNN.
std::string printable_host(std::string_view bytes);

// The contents of a JSON string (without its quotes): '"' and '\' escaped,
// control bytes as \u00NN. json_cp437 maps the upper half as printable_cp437
// does; json_host keeps a host's UTF-8 and gives a byte that is not UTF-8
// as U+FFFD.
std::string json_cp437(std::string_view cp437);
std::string json_host(std::string_view bytes);

}  // namespace pc::codepage
