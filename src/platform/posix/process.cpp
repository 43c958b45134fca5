// The process on a POSIX system: the ending signals and their clean-up, the standard streams.
// The load address and the huge-page advice are the system's own (linux/process.cpp).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "process.h"

namespace brimlet {
namespace {

// Every signal whose default action ends the process, and so would leave an unfinished output
// behind; those that stop the process or are ignored by default are left alone, and so are
// SIGPIPE and SIGXFSZ, which are ignored to become write errors. The synchronous faults (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) and SIGABRT are taken too: the clean-up reads one
// static record and makes one call, which is as safe after a fault as anywhere, and the core
// dump still follows. The realtime signals are added where the system has them.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM,   SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF,
    SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The signals this process took over: the ending signals that were at their default when it
// started. One ignored by whoever started us stays ignored, and one already handled (by a
// sanitizer's runtime) stays with its handler.
sigset_t TAKEN;

// The mask to go back to when the outermost CleanupHeld ends.
sigset_t SAVED_MASK;
unsigned HELD_DEPTH = 0;

bool STDOUT_TERMINAL = false;

// Room to run the clean-up when the stack itself is what failed.
alignas(16) unsigned char ALTERNATE_STACK[64 * 1024];

extern "C" void clean_up_and_end(int sig) {
  clean_up_output_in_progress();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Still here: the first process of a PID namespace (a container's entry point) does not receive
  // a signal at its default action. End the way a shell reports a death by that signal.
  _exit(128 + sig);
}

void take_signal(int sig, const struct sigaction& action) {
  struct sigaction previous {};
  if (sigaction(sig, nullptr, &previous) != 0) return;
  const bool at_default = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
  if (!at_default) return;
  if (sigaction(sig, &action, nullptr) == 0) sigaddset(&TAKEN, sig);
}

// Whether a write to `fd` that failed with `err` may be tried again: it was interrupted, or met a
// non-blocking pipe that is full, and room has come. Both standard streams wait for room alike.
bool may_write_again(int fd, int err) {
  if (err == EINTR) return true;
  if (err != EAGAIN) return false;
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, -1) >= 0 || errno == EINTR;
}

}  // namespace

CleanupHeld::CleanupHeld() {
  if (HELD_DEPTH++ != 0) return;
  sigprocmask(SIG_BLOCK, &TAKEN, &SAVED_MASK);
}

CleanupHeld::~CleanupHeld() {
  if (--HELD_DEPTH == 0) sigprocmask(SIG_SETMASK, &SAVED_MASK, nullptr);
}

IoCode write_stdout_line(std::string_view line) {
  std::size_t done = 0;
  for (;;) {
    const ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n > 0 && static_cast<std::size_t>(n) == line.size() - done) return IO_OK;
    // A terminal set non-blocking takes what room it has and answers the rest EAGAIN, which
    // waits for room like a full pipe; a short write to a file, a pipe or a device is a full disk.
    if (n > 0 && STDOUT_TERMINAL) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n >= 0 || !may_write_again(STDOUT_FILENO, errno)) return IO_DISK_FULL;
  }
}

void write_stderr(std::string_view text) {
  // Nothing is left to report a failing standard error to; the exit status still tells.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || !may_write_again(STDERR_FILENO, errno)) {
      return;
    }
  }
}

void prepare_process() {
  signal(SIGPIPE, SIG_IGN);
  take_ending_signals();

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

  STDOUT_TERMINAL = isatty(STDOUT_FILENO) == 1;
}

void take_ending_signals() {
  // Like a closed pipe for brimlet, a write past the file-size limit (ulimit -f) fails with EFBIG,
  // a full disk, instead of killing the process and leaving its temporary file behind.
  signal(SIGXFSZ, SIG_IGN);

  stack_t alternate{};
  alternate.ss_sp = ALTERNATE_STACK;
  alternate.ss_size = sizeof ALTERNATE_STACK;
  sigaltstack(&alternate, nullptr);

  // A clean-up holds every other ending signal off while it runs, so one clean-up never
  // interrupts another.
  sigset_t candidates;
  sigemptyset(&candidates);
  for (int sig : ENDING_SIGNALS) sigaddset(&candidates, sig);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&candidates, sig);
#endif
  struct sigaction action {};
  action.sa_handler = clean_up_and_end;
  action.sa_mask = candidates;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&TAKEN);
  for (int sig : ENDING_SIGNALS) take_signal(sig, action);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take_signal(sig, action);
#endif
}

bool stdout_is_terminal() { return STDOUT_TERMINAL; }

void clean_up_output_in_progress() {
  const OutputInProgress& output = output_in_progress();
  switch (output.kind) {
    case OutputKind::named:
      // Only the name the run made, relative to the folder it made it in.
      unlinkat(static_cast<int>(output.folder), output.name, 0);
      break;
    case OutputKind::in_place:
      if (output.handle >= 0) (void)!ftruncate(static_cast<int>(output.handle), 0);
      break;
    case OutputKind::unnamed:  // freed by the kernel with the process
    case OutputKind::none:
      break;
  }
}

}  // namespace brimlet
