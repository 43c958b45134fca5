// How long a name the run holds can be: the longest a directory entry can have here, plus what
// ".BIT" may add, plus the terminator. Shared by the two layers and the driver.
#pragma once

#include <cstddef>

namespace brimlet {

// Windows names are 255 UTF-16 units, held as UTF-8: at most three bytes a unit. On Linux most
// file systems stop at 255 bytes, but FUSE allows 1,024 (a FUSE mount of exFAT, NTFS or SMB
// shows 255 UTF-16 units as up to 765 bytes of UTF-8).
#if defined(_WIN32)
inline constexpr std::size_t LONGEST_NAME = 3 * 255;
#else
inline constexpr std::size_t LONGEST_NAME = 1024;
#endif
inline constexpr std::size_t NAME_CAPACITY = LONGEST_NAME + 1 + 8;

}  // namespace brimlet
