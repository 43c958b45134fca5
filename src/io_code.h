// How the system's error numbers fall into the I/O codes brimlet reports (io_message.h). The
// platform layer gives these numbers, so this stands beside the codes rather than with the error
// class and the report, which sit above that layer.
#pragma once

#include <cstdint>

#include "io_message.h"

namespace brimlet {

// The same platform error means a different thing on a read than elsewhere (EIO is a read
// fault or a write fault), so the mapping is told which way the data was going.
enum class Transfer { none, read, write };

// Maps an errno value to the code the report shows.
IoCode io_code_from_errno(int err, Transfer transfer = Transfer::none);

// Maps a Windows error number (GetLastError) to the code the report shows. A broken pipe is left
// to the caller: on standard output it is a full disk, on a read the end of the data.
IoCode io_code_from_windows_error(std::uint32_t error);

}  // namespace brimlet
