// Preloaded together with libfiu's POSIX wrappers (fiu_posix_preload.so) to make exactly one call
// of one failure point fail. fiu-run can enable a point only from its first call on, but the call
// a test means is often a later one: the sample read is the second read of an input, the middle
// of an output is its second or third write. Counting calls from the start of the run picks it
// out, the same on every run.
//
//   BRIMLET_FAULT="<point> <call> <errno>"         that call fails with that errno
//   BRIMLET_FAULT="<point> <call> signal=<number>"  that call first sends the process the signal,
//                                                   then goes ahead
//   BRIMLET_FAULT="<point> every 0"                 every call fails (for points such as
//                                                   posix/io/rw/read/reduce, which shorten a call
//                                                   rather than fail it)
//
// Several requests are joined by ';'. e.g. "posix/io/rw/read 2 5": the
// second read() fails with EIO.
//
// libfiu has no wrapper for getdents64, with which the directory is read, nor for linkat, with
// which a finished output takes its name; this file adds them, as the failure points
// posix/io/dir/getdents64 and posix/io/dir/linkat.
// Without FIU_ENABLE, fiu.h turns its calls into no-ops.
#define FIU_ENABLE 1
#include <dirent.h>
#include <dlfcn.h>
#include <fiu-control.h>
#include <fiu.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Request {
  char point[256];
  unsigned long target_call;  // 0: every call
  unsigned long calls;
  int signal_to_send;
};
Request REQUESTS[8];
int request_count = 0;

// libfiu asks this on every call of a point; its wrappers let the calls made from here through.
// Every request for the point counts the call, so that two requests can pick two of its calls.
int decide(const char* name, int*, void**, unsigned int*) {
  int fail = 0;
  for (int k = 0; k < request_count; ++k) {
    Request& r = REQUESTS[k];
    if (std::strcmp(r.point, name) != 0) continue;
    if (r.target_call == 0) {
      fail = 1;
    } else if (++r.calls == r.target_call) {
      if (r.signal_to_send != 0)
        kill(getpid(), r.signal_to_send);
      else
        fail = 1;
    }
  }
  return fail;
}

[[noreturn]] void refuse(const char* why, const char* request) {
  std::fprintf(stderr, "fault_control: %s: \"%s\"\n", why, request);
  _exit(125);
}

void arm_one(const char* request) {
  if (request_count == static_cast<int>(sizeof REQUESTS / sizeof REQUESTS[0]))
    refuse("too many requests", request);
  Request& r = REQUESTS[request_count];
  char call[32];
  char action[64];
  if (std::sscanf(request, "%255s %31s %63s", r.point, call, action) != 3)
    refuse("expected <point> <call | every> <errno | signal=N>", request);
  if (std::strcmp(call, "every") != 0) {
    r.target_call = std::strtoul(call, nullptr, 10);
    if (r.target_call == 0) refuse("bad call number", request);
  }
  long err = 0;
  if (std::strncmp(action, "signal=", 7) == 0) {
    r.signal_to_send = std::atoi(action + 7);
    if (r.signal_to_send <= 0) refuse("bad signal", request);
  } else {
    err = std::atol(action);
    if (err < 0 || (err == 0 && r.target_call != 0)) refuse("bad errno", request);
  }
  // libfiu's wrappers take the errno they set from the failure point's failinfo, so requests for
  // one point share the first one's errno. A point is enabled once: enabling it again would leak
  // libfiu's copy of its name.
  bool enabled = false;
  for (int k = 0; k < request_count; ++k) enabled = enabled || std::strcmp(REQUESTS[k].point, r.point) == 0;
  if (!enabled && fiu_enable_external(r.point, 1, reinterpret_cast<void*>(static_cast<std::intptr_t>(err)),
                                      0, decide) != 0)
    refuse("libfiu refused the failure point", request);
  ++request_count;
}

__attribute__((constructor)) void arm() {
  const char* requests = std::getenv("BRIMLET_FAULT");
  if (requests == nullptr) return;
  if (fiu_init(0) != 0) refuse("libfiu did not start", requests);
  char all[1024];
  std::snprintf(all, sizeof all, "%s", requests);
  char* save = nullptr;
  for (char* one = strtok_r(all, ";", &save); one != nullptr; one = strtok_r(nullptr, ";", &save))
    arm_one(one);
}

}  // namespace

extern "C" ssize_t getdents64(int fd, void* buffer, size_t length) {
  using Real = ssize_t (*)(int, void*, size_t);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getdents64"));
  if (fiu_fail("posix/io/dir/getdents64") != 0) {
    errno = static_cast<int>(reinterpret_cast<std::intptr_t>(fiu_failinfo()));
    return -1;
  }
  return real(fd, buffer, length);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  using Real = int (*)(int, const char*, int, const char*, int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "linkat"));
  if (fiu_fail("posix/io/dir/linkat") != 0) {
    errno = static_cast<int>(reinterpret_cast<std::intptr_t>(fiu_failinfo()));
    return -1;
  }
  return real(from_dir, from, to_dir, to, flags);
}
