// The registration of the output in progress, the same on every platform; only its clean-up
// (clean_up_output_in_progress, in each platform's process layer) differs.
#include <cstring>

#include "process.h"

namespace brimlet {
namespace {

OutputInProgress OUTPUT;

}  // namespace

void register_output(OutputKind kind, std::intptr_t handle) {
  CleanupHeld held;
  OUTPUT.kind = kind;
  OUTPUT.handle = handle;
  OUTPUT.folder = -1;
  OUTPUT.name[0] = '\0';
}

void register_named_output(std::intptr_t handle, std::intptr_t folder, const TemporaryName& name) {
  CleanupHeld held;
  OUTPUT.kind = OutputKind::named;
  OUTPUT.handle = handle;
  OUTPUT.folder = folder;
  std::memcpy(OUTPUT.name, name, sizeof OUTPUT.name);
  OUTPUT.name[sizeof OUTPUT.name - 1] = '\0';
}

void register_output_closed() {
  CleanupHeld held;
  OUTPUT.handle = -1;
}

void unregister_output() { register_output(OutputKind::none, -1); }

const OutputInProgress& output_in_progress() { return OUTPUT; }

}  // namespace brimlet
