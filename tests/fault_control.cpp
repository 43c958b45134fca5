// Preloaded together with libfiu's POSIX wrappers (fiu_posix_preload.so) to make exactly one call
// of one failure point fail. fiu-run can enable a point only from its first call on, but the call
// a test means is often a later one: the sample read is the second read of an input, the middle
// of an output is its second or third write. Counting calls from the start of the run picks it
// out, the same on every run.
//
//   BRIMLET_FAULT="<point> <call> <errno>"         that call fails with that errno
//   BRIMLET_FAULT="<point> <call> signal=<number>"  that call first sends the process the signal,
//                                                   then goes ahead
//
// e.g. "posix/io/rw/read 2 5": the second read() fails with EIO.
// Without FIU_ENABLE, fiu.h turns its calls into no-ops.
#define FIU_ENABLE 1
#include <fiu-control.h>
#include <fiu.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned long target_call = 0;
unsigned long calls = 0;
int signal_to_send = 0;

// libfiu asks this on every call of the point; its wrappers let the calls made from here through.
int decide(const char*, int*, void**, unsigned int*) {
  if (++calls != target_call) return 0;
  if (signal_to_send != 0) {
    kill(getpid(), signal_to_send);
    return 0;
  }
  return 1;
}

[[noreturn]] void refuse(const char* why, const char* request) {
  std::fprintf(stderr, "fault_control: %s: \"%s\"\n", why, request);
  _exit(125);
}

__attribute__((constructor)) void arm() {
  const char* request = std::getenv("BRIMLET_FAULT");
  if (request == nullptr) return;
  char point[256];
  char action[64];
  if (std::sscanf(request, "%255s %lu %63s", point, &target_call, action) != 3 || target_call == 0)
    refuse("expected <point> <call> <errno | signal=N>", request);
  long err = 0;
  if (std::strncmp(action, "signal=", 7) == 0) {
    signal_to_send = std::atoi(action + 7);
    if (signal_to_send <= 0) refuse("bad signal", request);
  } else {
    err = std::atol(action);
    if (err <= 0) refuse("bad errno", request);
  }
  // libfiu's wrappers take the errno they set from the failure point's failinfo.
  if (fiu_init(0) != 0 ||
      fiu_enable_external(point, 1, reinterpret_cast<void*>(static_cast<std::intptr_t>(err)), 0,
                          decide) != 0)
    refuse("libfiu refused the failure point", request);
}

}  // namespace
