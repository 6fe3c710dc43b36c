// MISC: the DOS extended error window, with the texts for the error code, the
// error class and the suggested action that INT 21h 59h reports.
#include "util/doserror.h"

#include <cstdio>
#include <iterator>

#include "pc/dos/dos.h"
#include "windows/windows.h"

namespace util {

namespace {

// Error codes 00h-5Ah.
constexpr const char* kErrorTexts[] = {
    "None.",                                 // 00h
    "Invalid function code.",                // 01h
    "File not found.",                       // 02h
    "Path not found.",                       // 03h
    "Too many open files.",                  // 04h
    "Access denied.",                        // 05h
    "Invalid handle.",                       // 06h
    "Memory control blocks destroyed.",      // 07h
    "Insufficient memory.",                  // 08h
    "Invalid memory block address.",         // 09h
    "Invalid environment.",                  // 0Ah
    "Invalid format.",                       // 0Bh
    "Invalid access code.",                  // 0Ch
    "Invalid data.",                         // 0Dh
    "Reserved.",                             // 0Eh
    "Invalid drive.",                        // 0Fh
    "Attempt to remove current directory.",  // 10h
    "Not the same device.",                  // 11h
    "No more files.",                        // 12h
    "Disk write-protected error.",           // 13h
    "Disk unit bad.",                        // 14h
    "Drive not ready.",                      // 15h
    "Unknown command.",                      // 16h
    "CRC error.",                            // 17h
    "Bad request structure length.",         // 18h
    "Seek error.",                           // 19h
    "Invalid media type.",                   // 1Ah
    "Sector not found.",                     // 1Bh
    "Printer out of paper.",                 // 1Ch
    "Write fault.",                          // 1Dh
    "Read fault.",                           // 1Eh
    "General failure.",                      // 1Fh
    "Sharing violation.",                    // 20h
    "Lock violation.",                       // 21h
    "Invalid disk change operation.",        // 22h
    "File control block unavailable.",       // 23h
    "Sharing buffer overflow.",              // 24h
    "Code page mismatch.",                   // 25h
    "Error handle EOF.",                     // 26h
    "Handle disk full.",                     // 27h
    "Reserved.",
    "Reserved.",
    "Reserved.",
    "Reserved.",
    "Reserved.",  // 28h-2Ch
    "Reserved.",
    "Reserved.",
    "Reserved.",
    "Reserved.",
    "Reserved.",                             // 2Dh-31h
    "Network request not supported.",        // 32h
    "Remote computer not listening.",        // 33h
    "Duplicate name or network.",            // 34h
    "Network name not found.",               // 35h
    "Network busy.",                         // 36h
    "Network device no loger exists.",       // 37h
    "Net BIOS command limit exceeded.",      // 38h
    "Network adapter error.",                // 39h
    "Incorrect network response.",           // 3Ah
    "Unexpected network error.",             // 3Bh
    "Incompatible remote adapter.",          // 3Ch
    "Print queue full.",                     // 3Dh
    "Not enough space for print file.",      // 3Eh
    "Print file deleted.",                   // 3Fh
    "Network name deleted.",                 // 40h
    "Network access denied.",                // 41h
    "Network device type incorrect.",        // 42h
    "Network name not found.",               // 43h
    "Network name limit exceeded.",          // 44h
    "Net BIOS session limit exceeded.",      // 45h
    "File sharing paused.",                  // 46h
    "Network request not accepted.",         // 47h
    "Print or disk redirection is paused.",  // 48h
    "Reserved.",
    "Reserved.",
    "Reserved.",
    "Reserved.",  // 49h-4Ch
    "Reserved.",
    "Reserved.",
    "Reserved.",                        // 4Dh-4Fh
    "File allready exists.",            // 50h
    "Duplicate file control block.",    // 51h
    "Cannot make directory entry.",     // 52h
    "Fail on INT 24.",                  // 53h
    "Too many redirections.",           // 54h
    "Duplicate redirection.",           // 55h
    "Invalid password.",                // 56h
    "Invalid parameter.",               // 57h
    "Network write fault.",             // 58h
    "Invalid function",                 // 59h
    "System component not installed.",  // 5Ah
};
// The code itself is the index, so codes 00h to 5Ah need exactly 91 rows. One row too many or too
// few among the "Reserved." entries would shift the texts after it onto the wrong codes; the build
// stops here instead. Swapping two rows goes unnoticed, as only the count is checked.
static_assert(std::size(kErrorTexts) == 91);

// Indexed directly by the error class of INT 21h 59h, so a row's position is its meaning and new
// rows belong at the end.
constexpr const char* kClassTexts[] = {
    "None.",                                                         // 0
    "Out of resoures.",                                              // 1
    "Temporary situation.",                                          // 2
    "Authorization error. (Disk operation check file attributes).",  // 3
    "System software error.",                                        // 4
    "Hardware failure.",                                             // 5
    "System software error not due to current program.",             // 6
    "Application program error.",                                    // 7
    "Item not found.",                                               // 8
    "Invalid format or type.",                                       // 9
    "Item locked.",                                                  // 10
    "Media error.",                                                  // 11
    "Item already exists.",                                          // 12
    "Unknown error.",                                                // 13
};
// Classes 0 to 13 make 14 rows; dos_class_text takes its upper limit from the same size, so table
// and limit move together.
static_assert(std::size(kClassTexts) == 14);

// Indexed by the suggested action. Like the class texts, these fill one row of the window, whose
// text column is 60 characters wide.
constexpr const char* kActionTexts[] = {
    "None.",                                                         // 0
    "Retry, if no response ABORT.",                                  // 1
    "Retry after delay, if no response ABORT.",                      // 2
    "Correct the supplied information and retry.",                   // 3
    "Promptly ABORT program (Application error).",                   // 4
    "Promptly ABORT program and reset system (System corrupted).",   // 5
    "Ignore the error. It is an ambiguous or temporary condition.",  // 6
    "Probable hardware configuation error. Correct and retry.",      // 7
};
// Actions 0 to 7 make 8 rows; an added or lost row has to be matched here.
static_assert(std::size(kActionTexts) == 8);

}  // namespace

// The result points either at a constant in the table or at the caller's buffer, so the buffer
// must outlive the use of the text. For a known code the buffer is left untouched, so callers must
// read the returned pointer and not the buffer.
const char* dos_error_text(uint16_t code, char* buffer) {
  // The code is unsigned, so the upper limit is the only check needed: 90 (5Ah) is the last hit,
  // 91 falls through.
  if (code < std::size(kErrorTexts)) return kErrorTexts[code];
  // Code 91 gives "Unknown error code 91 (5Bh).". The longest case, 65535, prints as FFFFh because
  // %02X sets only a minimum width, and its 33 characters stay well within the 64 bytes.
  std::snprintf(buffer, 64, "Unknown error code %u (%02Xh).", unsigned(code), unsigned(code));
  return buffer;
}

// Same contract as dos_error_text: table text when the class is known, else a text built in the
// 64-byte buffer. Class 14 is the first to give "Unknown error class 14.".
const char* dos_class_text(uint8_t error_class, char* buffer) {
  if (error_class < std::size(kClassTexts)) return kClassTexts[error_class];
  std::snprintf(buffer, 64, "Unknown error class %u.", unsigned(error_class));
  return buffer;
}

// Same contract again, with 7 as the last known action; 8 gives "Unknown action 8." from the
// buffer.
const char* dos_action_text(uint8_t action, char* buffer) {
  if (action < std::size(kActionTexts)) return kActionTexts[action];
  std::snprintf(buffer, 64, "Unknown action %u.", unsigned(action));
  return buffer;
}

// Takes a window record, fetches the error, translates its three numbers and shows them with a
// single Ok button. Nothing is returned, so callers carry on with their own error handling
// afterwards.
void viewextendeddoserror() {
  int w = windows::ini_wins("MISC::viewextendeddoserror");
  // DOS keeps only the latest extended error, so it is copied into e before the window is shown; a
  // later failing DOS call could replace it.
  pc::dos::ExtendedError e = pc::dos::get_extended_error();
  // All three texts are in use during the one win call. With a shared buffer, several unknown
  // values would all show the text written last.
  char b1[64], b2[64], b3[64];
  // Window options are set on the record between ini_wins and win, so that they are in place when
  // the window is drawn.
  windows::WINS[w].typewriter = 1;
  // The record number that win returns replaces w, and free_wins must get that one. %-60s pads
  // each text to 60 columns, the length of the longest class and action texts, which keeps the
  // three rows equally wide; a longer text would widen its row, not be cut.
  w = windows::win(w, "  Ok  \x7f@02", 0x9F, 1, "Extended DOS Error Information",
                   "Code   : %-60s\x7f"
                   "Class  : %-60s\x7f"
                   "Action : %-60s\x7f",
                   dos_error_text(e.code, b1), dos_class_text(e.error_class, b2),
                   dos_action_text(e.action, b3));
  windows::free_wins(w);
}

}  // namespace util
