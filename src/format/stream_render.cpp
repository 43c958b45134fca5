#include "stream_render.h"

#include <algorithm>

#include "bit_format.h"

namespace brimlet {

std::uint64_t played_length(std::span<const std::uint8_t> records) {
  std::uint64_t length = 0;
  for (std::size_t k = 1; k < records.size(); k += 2) length += records[k];
  return length;
}

std::size_t render_records(std::span<const std::uint8_t> records, std::uint64_t from,
                           std::span<std::int16_t> out) {
  std::size_t written = 0;
  std::uint64_t start = 0;  // the first sample period of record k
  for (std::size_t k = 0; k + 1 < records.size() && written < out.size(); k += 2) {
    const std::uint64_t end = start + records[k + 1];
    if (end > from) {
      const std::uint64_t first = std::max(start, from);
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(end - first, out.size() - written));
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(written), n,
                  records[k] == ONE ? HIGH_SAMPLE : LOW_SAMPLE);
      written += n;
      from = first + n;
    }
    start = end;
  }
  return written;
}

}  // namespace brimlet
