/*
 * Sets the rules of refusal and the wording of failures over the steps of system_file.h, which
 * answer in errno values. Bytes held whole become a one-chunk source through once, so they take
 * the same path as chunks made on the way. write_new_file checks first and writes second; the name
 * can be taken between the two, so the write refuses a taken name as well unless `replace` is set.
 */
#include "output.h"

#include <cerrno>

#include "input.h"
#include "process.h"
#include "system_file.h"

namespace brimlet::companion {
namespace {

constexpr const char* EXISTS = "it exists; --force replaces it";

Done done_or(int error) {
  if (error == 0) return {};
  return Failure{system::words_for(error)};
}

// The bytes whole, as one chunk.
ChunkSource once(std::span<const std::uint8_t> bytes) {
  // Holds a view, not a copy: the caller's bytes must outlive the source. The flag makes the
  // second call give the empty span that ends the stream.
  return [bytes, given = false]() mutable {
    if (given) return std::span<const std::uint8_t>();
    given = true;
    return bytes;
  };
}

}  // namespace

Done write_whole_file(const std::string& file, std::span<const std::uint8_t> bytes, Existing existing) {
  return done_or(system::write_whole(file, once(bytes), existing));
}

Done check_new_file(const std::string& file, bool replace, std::optional<FileIdentity> input) {
  // Comes before `replace` is looked at, so that not even --force writes over the input.
  if (input && identity_of(file) == input) return Failure{"that is the input itself; name another output with -o"};
  switch (system::kind_of(file)) {
    case system::Kind::folder:
      return Failure{"it is a folder; name a file with -o"};
    case system::Kind::other:
      return Failure{"it is not a regular file (a device, a pipe or a socket); name a file with -o"};
    case system::Kind::regular:
      if (!replace) return Failure{EXISTS};
      break;
    case system::Kind::none:
      // A link to nothing would be replaced as a link: only with --force.
      if (!replace && system::name_taken(file)) return Failure{EXISTS};
      break;
  }
  return done_or(system::folder_takes_files(file));
}

Done write_new_file(const std::string& file, std::span<const std::uint8_t> bytes, bool replace,
                    std::optional<FileIdentity> input) {
  return write_new_file(file, once(bytes), replace, input);
}

Done write_new_file(const std::string& file, const ChunkSource& chunks, bool replace,
                    std::optional<FileIdentity> input) {
  if (Done checked = check_new_file(file, replace, input); !checked) return checked;
  const int failed = system::write_whole(file, chunks, replace ? Existing::replace : Existing::keep);
  // Taken since the check passed; told in the same words.
  if (failed == EEXIST && !replace) return Failure{EXISTS};
  return done_or(failed);
}

Done write_standard_output(std::span<const std::uint8_t> bytes) { return write_standard_output(once(bytes)); }

Done write_standard_output(const ChunkSource& chunks) {
  return done_or(system::write_all_to_standard_output(chunks));
}

void clean_up_on_ending_signals() { take_ending_signals(); }

std::string program_folder() {
  const std::string file = system::program_file();
  const std::size_t slash = file.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace brimlet::companion
