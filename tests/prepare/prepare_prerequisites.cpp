/*
 * Checks whether the build gave a path for brimlet-prepare and, if not, returns the reason with
 * what to install; the path is read when the check runs.
 */
#include "prepare_prerequisites.h"

// Set by the build.
#ifndef BRIMLET_PREPARE_BINARY
#define BRIMLET_PREPARE_BINARY ""
#endif

namespace brimlet::test {

std::string prepare_binary() { return BRIMLET_PREPARE_BINARY; }

const Prerequisite PREPARE("PREPARE", []() -> std::string {
  if (!prepare_binary().empty()) return "";
  return "brimlet-prepare was not built: libsndfile or libsoxr was not found when this build was configured "
         "(Debian's libsndfile1-dev, libsoxr-dev and pkg-config: tools/prerequisites install prepare, then "
         "configure again)";
});

}  // namespace brimlet::test
