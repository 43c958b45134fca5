// The floor the whole-process benchmark holds brimlet against: what any program that reads every
// input and writes an output as large as brimlet's must spend, in one process like brimlet.
//
// Run in a directory of inputs, with the directory that holds brimlet's outputs for them:
//   process_floor REF_DIR
// For every entry whose name ends in .wav (any case), in the order the directory yields them: read
// the whole file through one small reused buffer, then create (or truncate) the output beside it,
// named as brimlet names it, and write as many bytes as REF_DIR holds under that name, in 1 MiB
// blocks. It encodes nothing, keeps no input in memory and writes no temporary file: what brimlet
// spends beyond this is what its own design costs.

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "output_name.h"

namespace {

// As cat reads: a buffer that stays in the cache and whose pages are touched once.
std::uint8_t READ_BUFFER[128 * 1024];
// As brimlet writes.
std::uint8_t BLOCK[1 << 20];

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "process_floor: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

void read_through(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", name);
  for (;;) {
    const ssize_t n = read(fd, READ_BUFFER, sizeof READ_BUFFER);
    if (n == 0) break;
    if (n < 0 && errno != EINTR) fail("cannot read", name);
  }
  close(fd);
}

void write_output(const char* name, std::uint64_t size) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create", name);
  while (size > 0) {
    const std::size_t chunk = size < sizeof BLOCK ? static_cast<std::size_t>(size) : sizeof BLOCK;
    const ssize_t n = write(fd, BLOCK, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write", name);
    size -= static_cast<std::uint64_t>(n);
  }
  if (close(fd) != 0) fail("cannot close", name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: process_floor REF_DIR (run in the directory of inputs)\n", stderr);
    return 2;
  }
  // The output's bytes are never looked at; fill the block once so its pages are there, as
  // brimlet's are once its first block is assembled.
  std::memset(BLOCK, 0xFF, sizeof BLOCK);

  DIR* dir = opendir(".");
  if (dir == nullptr) fail("cannot search", ".");
  char out_name[256];
  char ref_name[4096];
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() < 4 || strncasecmp(name.data() + name.size() - 4, ".wav", 4) != 0) continue;
    read_through(entry->d_name);
    const std::size_t length = brimlet::form_output_name(name, out_name, sizeof out_name);
    if (length == 0) fail("name too long:", entry->d_name);
    std::snprintf(ref_name, sizeof ref_name, "%s/%s", argv[1], out_name);
    struct stat st;
    if (stat(ref_name, &st) != 0) fail("cannot find", ref_name);
    write_output(out_name, static_cast<std::uint64_t>(st.st_size));
  }
  closedir(dir);
  return 0;
}
