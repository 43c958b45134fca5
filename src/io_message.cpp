/*
 * Picks a fixed text for a listed code and builds one around the number for the rest.
 */
#include "io_message.h"

#include <cstdio>

namespace brimlet {

Message io_message(std::int32_t code) noexcept {
  switch (code) {
    case 2: return Message("File not found");
    case 3: return Message("Invalid filename");
    case 4: return Message("Too many open files");
    case 5: return Message("Access denied");
    case 6: return Message("Invalid file handle");
    case 15: return Message("Invalid drive specified");
    case 100: return Message("Read past end of file");
    case 101: return Message("Disk Full");
    case 102: return Message("File not assigned");
    case 103: return Message("File not open");
    case 104: return Message("File not open for input");
    case 105: return Message("File not open for output");
    case 106: return Message("Invalid input");
    // Codes 150 to 162 have no text of their own, so they take the numbered form too.
    default: break;
  }
  char digits[16];
  // Pads to three digits, so 7 gives "007"; the longest value, -2147483648, is 11 characters and
  // fits.
  std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(code));
  Message message("Unknown Run-Time error : ");
  message.append(digits);
  return message;
}

}  // namespace brimlet
