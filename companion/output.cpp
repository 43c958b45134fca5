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

}  // namespace

Done write_whole_file(const std::string& file, std::span<const std::uint8_t> bytes, Existing existing) {
  return done_or(system::write_whole(file, bytes, existing));
}

Done write_new_file(const std::string& file, std::span<const std::uint8_t> bytes, bool replace,
                    std::optional<FileIdentity> input) {
  if (input && identity_of(file) == input) return Failure{"that is the input itself; name another output with -o"};
  if (!replace && system::name_taken(file)) return Failure{EXISTS};
  const int failed = system::write_whole(file, bytes, replace ? Existing::replace : Existing::keep);
  if (failed == EEXIST && !replace) return Failure{EXISTS};
  return done_or(failed);
}

Done write_standard_output(std::span<const std::uint8_t> bytes) {
  return done_or(system::write_all_to_standard_output(bytes));
}

void clean_up_on_ending_signals() { take_ending_signals(); }

std::string program_folder() {
  const std::string file = system::program_file();
  const std::size_t slash = file.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace brimlet::companion
