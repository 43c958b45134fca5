// brimlet: converts every *.WAV in the current directory into a BIT stream beside it.
//
// The road of one file, each step tested the moment it returns; the first failure leaves
// through the handler at the bottom, which reports it and ends the run with status 217.

#include <cstring>
#include <span>
#include <string_view>

#include "file_record.h"
#include "io_failure.h"
#include "level_encoder.h"
#include "output_name.h"
#include "process.h"
#include "sample_input.h"
#include "shown_name.h"

using namespace brimlet;

namespace {

DirectorySearch SR;
FileRecord FIN;
FileRecord FOUT;

// The encoded stream leaves in blocks this size, from this one buffer.
std::uint8_t BLOCK[1 << 20];

char OUT_NAME[NAME_CAPACITY];

constexpr std::string_view PROGRESS = "Processing file ";
char LINE[PROGRESS.size() + NAME_CAPACITY + 2];

// On a terminal a name could forge lines or send it commands, so there it is shown made
// harmless; to a file or a pipe it goes exactly as the directory holds it.
std::string_view progress_line(std::string_view name) {
  std::memcpy(LINE, PROGRESS.data(), PROGRESS.size());
  char* shown = LINE + PROGRESS.size();
  std::size_t length = name.size();
  if (stdout_is_terminal())
    length = terminal_safe_name(name, shown);
  else
    std::memcpy(shown, name.data(), name.size());
  std::memcpy(shown + length, "\r\n", 2);
  return {LINE, PROGRESS.size() + length + 2};
}

IoCode bind_output(std::string_view input) {
  const std::size_t length = form_output_name(input, OUT_NAME, sizeof OUT_NAME);
  return length == 0 ? IO_INVALID_FILENAME : bind_name(FOUT, {OUT_NAME, length});
}

// The encoder hands each finished block to the output file.
struct OutputSink final : ByteSink {
  IoCode code = IO_OK;
  bool put(std::span<const std::uint8_t> bytes) override {
    code = write_bytes(FOUT, bytes);
    return code == IO_OK;
  }
};

}  // namespace

int main() {
  prepare_process();
  reserve_sample_buffer();
  try {
    bool found = false;
    check(find_first(SR, found));
    while (found) {
      check(bind_name(FIN, SR.Name));
      check(open_existing(FIN));
      check(write_stdout_line(progress_line(SR.Name)));
      check(bind_output(SR.Name));
      check(create_output(FOUT));
      check(read_samples(FIN));
      OutputSink sink;
      encode(samples(), BLOCK, sink);
      check(sink.code);
      check(close_input(FIN));
      check(close_output(FOUT));
      check(find_next(SR, found));
    }
    find_close(SR);
  } catch (const EInOutError& failure) {
    discard_output(FOUT);
    write_failure_report(failure);
    return EXIT_FAILED_RUN;
  }
  return 0;
}
