// Bytes: a file's content, a stream or a recording's samples, as every test holds them.
#pragma once

#include <cstdint>
#include <vector>

namespace brimlet::test {

using Bytes = std::vector<std::uint8_t>;

}  // namespace brimlet::test
