// A name as it may be shown on a terminal.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimlet {

// Copies `name` to `out`, which has room for name.size() bytes, with each character a terminal
// would take as a command shown as '?': the C0 controls and DEL, the C1 controls (U+0080 to
// U+009F, written as UTF-8), the bidirectional controls (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), which reorder what follows them, and every byte that is no part of
// valid UTF-8, which an 8-bit terminal could take as a C1 control. Valid UTF-8 is kept as it is
// otherwise. Returns the length written, never more than name.size().
std::size_t terminal_safe_name(std::string_view name, char* out);

}  // namespace brimlet
