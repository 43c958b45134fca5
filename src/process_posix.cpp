#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "file_record.h"
#include "process.h"

namespace brimlet {
namespace {

constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : INTERRUPT_SIGNALS) sigaddset(&set, sig);
  return set;
}

// The mask to go back to when the outermost CleanupHeld ends.
sigset_t SAVED_MASK;
unsigned HELD_DEPTH = 0;

extern "C" void remove_output_and_die(int sig) {
  discard_pending_output_on_interrupt();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

CleanupHeld::CleanupHeld() {
  if (HELD_DEPTH++ != 0) return;
  sigset_t set = interrupt_set();
  sigprocmask(SIG_BLOCK, &set, &SAVED_MASK);
}

CleanupHeld::~CleanupHeld() {
  if (--HELD_DEPTH == 0) sigprocmask(SIG_SETMASK, &SAVED_MASK, nullptr);
}

IoCode write_stdout_line(std::string_view line) {
  for (;;) {
    ssize_t n = write(STDOUT_FILENO, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return IO_OK;
    if (n >= 0) return IO_DISK_FULL;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {  // a non-blocking pipe that is full: wait for room, then try again
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return IO_DISK_FULL;
  }
}

void write_stderr(std::string_view text) {
  // Nothing is left to report a failing standard error to; the exit status still tells.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void prepare_process() {
  signal(SIGPIPE, SIG_IGN);
  // Likewise a write past the file-size limit (ulimit -f) fails with EFBIG, a full disk, instead
  // of killing the process and leaving its temporary file behind.
  signal(SIGXFSZ, SIG_IGN);

  // A standard stream that was closed stays unusable: the slot is filled with a descriptor that
  // refuses writes, so its writes fail instead of landing in an input or an output.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int filler = open("/dev/null", O_RDONLY);
      if (filler >= 0 && filler != fd) {
        dup2(filler, fd);
        close(filler);
      }
    }
  }

  struct sigaction action {};
  action.sa_handler = remove_output_and_die;
  action.sa_mask = interrupt_set();
  for (int sig : INTERRUPT_SIGNALS) {
    struct sigaction previous {};
    // An interrupt ignored by whoever started us stays ignored, as with any well-behaved tool.
    if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void advise_huge_pages(void* start, std::size_t length) {
#ifdef MADV_HUGEPAGE
  madvise(start, length, MADV_HUGEPAGE);
#else
  (void)start;
  (void)length;
#endif
}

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
