// Preloaded into brimlet to take the heap away the moment main starts: from then until main
// returns every allocation fails as on an exhausted machine (a null pointer, errno ENOMEM), and
// every attempt is counted. The loader and the C++ runtime set themselves up before main as
// usual, so what fails is only what the program itself asks for while it runs.
//
//   BRIMLET_ALLOC_LOG=<file>     written at exit: "attempts <n>", then for each of the first
//                                attempts the code that asked, as "<object>\t0x<offset>\t<symbol>"
//                                (the symbol "?" when the object does not export one; then
//                                addr2line -f -e <object> <offset> names it)
//
// operator new, strdup and the rest reach malloc through the dynamic linker, so these entry
// points see them all.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// glibc's own allocator, under the names it exports for exactly this use.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

volatile bool main_running = false;

constexpr int KEPT = 16;
unsigned long attempts = 0;
void* askers[KEPT];

// True when the allocation may go ahead; otherwise it is counted and errno set.
bool allowed(void* asker) {
  if (!main_running) return true;
  if (attempts < KEPT) askers[attempts] = asker;
  ++attempts;
  errno = ENOMEM;
  return false;
}

using MainFn = int (*)(int, char**, char**);
MainFn real_main = nullptr;

int main_without_heap(int argc, char** argv, char** envp) {
  main_running = true;
  const int status = real_main(argc, argv, envp);
  main_running = false;
  return status;
}

using StartFn = int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);
void put(int fd, const char* text) {
  const std::size_t length = std::strlen(text);
  if (write(fd, text, length) != static_cast<ssize_t>(length)) return;
}

__attribute__((destructor)) void write_log() {
  main_running = false;
  const char* path = std::getenv("BRIMLET_ALLOC_LOG");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[600];
  std::snprintf(line, sizeof line, "attempts %lu\n", attempts);
  put(fd, line);
  for (unsigned long k = 0; k < attempts && k < KEPT; ++k) {
    // The byte before the return address is still inside the call that asked.
    const auto at = reinterpret_cast<std::uintptr_t>(askers[k]) - 1;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(at), &info) != 0 && info.dli_fname != nullptr) {
      std::snprintf(line, sizeof line, "%s\t0x%lx\t%s\n", info.dli_fname,
                    static_cast<unsigned long>(at - reinterpret_cast<std::uintptr_t>(info.dli_fbase)),
                    info.dli_sname != nullptr ? info.dli_sname : "?");
    } else {
      std::snprintf(line, sizeof line, "?\t0x%lx\t?\n", static_cast<unsigned long>(at));
    }
    put(fd, line);
  }
  close(fd);
}

}  // namespace

extern "C" {

int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end) {
  real_main = main;
  const auto start = reinterpret_cast<StartFn>(dlsym(RTLD_NEXT, "__libc_start_main"));
  return start(main_without_heap, argc, argv, init, fini, rtld_fini, stack_end);
}

void* malloc(std::size_t size) noexcept {
  return allowed(__builtin_return_address(0)) ? __libc_malloc(size) : nullptr;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  return allowed(__builtin_return_address(0)) ? __libc_calloc(count, size) : nullptr;
}

void* realloc(void* old, std::size_t size) noexcept {
  return allowed(__builtin_return_address(0)) ? __libc_realloc(old, size) : nullptr;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return allowed(__builtin_return_address(0)) ? __libc_memalign(alignment, size) : nullptr;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return allowed(__builtin_return_address(0)) ? __libc_memalign(alignment, size) : nullptr;
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0)
    return EINVAL;
  if (!allowed(__builtin_return_address(0))) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t size) noexcept {
  return allowed(__builtin_return_address(0)) ? __libc_valloc(size) : nullptr;
}

void* pvalloc(std::size_t size) noexcept {
  return allowed(__builtin_return_address(0)) ? __libc_pvalloc(size) : nullptr;
}

}  // extern "C"
