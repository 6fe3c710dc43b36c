#include "pc/dos/host_names.h"

namespace pc::dos {

bool exact_name(std::string_view host, FcbName& f) {
  bool ascii = true, lower = false;
  for (char c : host) {
    ascii &= uint8_t(c) < 0x80;
    lower |= c >= 'a' && c <= 'z';
  }
  if (ascii && (host.size() > 12 || lower)) return false;
  if (!host_name_fits(host, f)) return false;
  return ascii || cp437_to_utf8(fcb_to_dotted(f)) == host;
}

}  // namespace pc::dos
