// How long a name the run holds can be: the longest a directory entry can have here, plus what
// ".BIT" may add, plus the terminator. Shared by the two layers and the driver.
#pragma once

#include <cstddef>

namespace brimlet {

// Windows names are 255 UTF-16 units, held as UTF-8: at most three bytes a unit.
#if defined(_WIN32)
inline constexpr std::size_t NAME_CAPACITY = 3 * 255 + 1 + 8;
#else
inline constexpr std::size_t NAME_CAPACITY = 256 + 8;
#endif

}  // namespace brimlet
