// What brimlet-prepare's program tests need beyond prerequisites.h (SOX, TMPFS, ANOTHER_USER,
// PREVIEW), named once:
//
//   SKIP_UNLESS(PREPARE);
#pragma once

#include <string>

#include "prerequisites.h"

namespace brimlet::test {

// brimlet-prepare is built (libsndfile and libsoxr were found when this build was configured).
extern const Prerequisite PREPARE;

// brimlet-prepare, or "" where it is not built.
std::string prepare_binary();

}  // namespace brimlet::test
