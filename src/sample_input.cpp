#include "sample_input.h"

#include "process.h"

namespace brimlet {

// Aligned so that whole huge pages back it; untouched pages never become resident, so a run
// over small files costs only as much memory as its largest input. Windows object files align to
// at most 8 KiB, and Windows backs no such buffer with huge pages.
#if defined(_WIN32)
constexpr std::size_t BUF_ALIGNMENT = 4096;
#else
constexpr std::size_t BUF_ALIGNMENT = 2 * 1048576;
#endif
alignas(BUF_ALIGNMENT) std::uint8_t BUF[MAX_SAMPLES];
std::int32_t BR = 0;

namespace {
constexpr std::size_t HUGE_PAGE = 2 * 1048576;
bool head_advised = false;
}  // namespace

// The first huge page is left to 4 KiB pages until an input needs more than it, so a run over
// small inputs does not make a whole 2 MiB page resident.
void reserve_sample_buffer() { advise_huge_pages(BUF + HUGE_PAGE, sizeof BUF - HUGE_PAGE); }

IoCode read_samples(FileRecord& input) {
  if (!head_advised && input.size > HUGE_PAGE) {
    advise_huge_pages(BUF, HUGE_PAGE);
    head_advised = true;
  }
  std::size_t got = 0;
  if (IoCode code = read_bytes(input, std::span(BUF, HEADER_SIZE), got)) return code;
  if (got < HEADER_SIZE) return IO_READ_PAST_EOF;
  // The header is overwritten by the samples: nothing in it is used.
  if (IoCode code = read_bytes(input, std::span(BUF, MAX_SAMPLES), got)) return code;
  BR = static_cast<std::int32_t>(got);
  return IO_OK;
}

}  // namespace brimlet
