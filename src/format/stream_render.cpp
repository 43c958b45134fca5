/*
 * Walks records of two bytes, a level and then a length, with a cursor that skip and render share,
 * so either may stop inside a record and the next call resumes there.
 */
#include "stream_render.h"

#include <algorithm>

#include "bit_format.h"

namespace brimlet {

std::uint64_t played_length(std::span<const std::uint8_t> records) {
  std::uint64_t length = 0;
  for (std::size_t k = 1; k < records.size(); k += 2) length += records[k];
  return length;
}

void RecordPlayer::skip(std::uint64_t count) {
  for (; count > 0 && next_ + 1 < records_.size(); next_ += 2, played_ = 0) {
    // With length 200 and 150 played, 50 are left: a count of 49 stays inside the record, 50 moves
    // to the next.
    const std::uint32_t left = records_[next_ + 1] - played_;
    if (count < left) {
      played_ += static_cast<std::uint32_t>(count);
      return;
    }
    count -= left;
  }
}

std::size_t RecordPlayer::render(std::span<std::int16_t> out) {
  std::size_t written = 0;
  while (written < out.size() && next_ + 1 < records_.size()) {
    const std::uint32_t length = records_[next_ + 1];
    const std::size_t n = std::min<std::size_t>(length - played_, out.size() - written);
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(written), n,
                records_[next_] == ONE ? HIGH_SAMPLE : LOW_SAMPLE);
    written += n;
    played_ += static_cast<std::uint32_t>(n);
    // A record of length zero writes nothing but still advances here, so the loop cannot stall on
    // it.
    if (played_ == length) {
      next_ += 2;
      played_ = 0;
    }
  }
  return written;
}

std::size_t render_records(std::span<const std::uint8_t> records, std::uint64_t from,
                           std::span<std::int16_t> out) {
  RecordPlayer player(records);
  player.skip(from);
  return player.render(out);
}

}  // namespace brimlet
