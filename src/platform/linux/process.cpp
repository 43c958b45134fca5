// What the process layer needs of Linux beyond the POSIX part (posix/process.cpp): where the
// program was loaded (dl_iterate_phdr) and transparent huge pages (MADV_HUGEPAGE).
#include <link.h>
#include <sys/mman.h>

#include "process.h"

namespace brimlet {

void advise_huge_pages(void* start, std::size_t length) { madvise(start, length, MADV_HUGEPAGE); }

std::uintptr_t load_address() {
  std::uintptr_t base = 0;
  // The first object reported is the program itself.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
        return 1;
      },
      &base);
  return base;
}

}  // namespace brimlet
