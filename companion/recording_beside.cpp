/*
 * Scans the stream's folder, without descending, for input names whose output name is the
 * stream's, and keeps the last regular file among them.
 */
#include "recording_beside.h"

#include <string>
#include <system_error>

#include "input_name.h"
#include "output_name.h"

namespace brimlet::companion {

std::optional<std::filesystem::path> find_recording(const std::filesystem::path& stream) {
  namespace fs = std::filesystem;
  const std::string wanted = stream.filename().string();
  const fs::path folder = stream.has_parent_path() ? stream.parent_path() : fs::path(".");
  std::optional<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_input_name(name) || output_name(name) != wanted) continue;
    std::error_code not_regular;
    // A bare stream name is searched for in "."; the answer is then bare too, with no folder
    // before it.
    if (fs::is_regular_file(it->path(), not_regular)) found = stream.has_parent_path() ? it->path() : fs::path(name);
  }
  return found;
}

}  // namespace brimlet::companion
