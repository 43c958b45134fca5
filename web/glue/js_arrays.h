// JS typed arrays into the Worker's WebAssembly memory, copied in one step rather than element
// by element: a recording of hundreds of megabytes takes a second, not minutes.
#pragma once

#include <emscripten/val.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brimlet::web {

template <typename T>
std::vector<T> copied(const emscripten::val& array) {
  std::vector<T> v(array["length"].as<std::size_t>());
  // The view is of the module's memory itself, so setting it fills the vector.
  emscripten::val(emscripten::typed_memory_view(v.size(), v.data())).template call<void>("set", array);
  return v;
}

}  // namespace brimlet::web
