// What the page's Worker calls to make a stream play on a board: brimlet-image's writer, compiled
// from its own sources, so that the page's .uf2 or .hex is the command's byte for byte.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_image.h"
#include "board_table.h"
#include "sketch_files.h"

namespace brimlet::web {
namespace {

using emscripten::val;

// The boards the page offers, each with the prebuilt image it needs and what it writes.
val image_boards(const std::string& table) {
  const auto boards = companion::parse_boards(table);
  val out = val::array();
  if (!boards) return out;
  for (const companion::Board& b : *boards) {
    val row = val::object();
    row.set("name", b.name);
    row.set("chip", b.chip);
    row.set("prebuilt", image::prebuilt_name(b));
    row.set("kind", image::image_kind(b));
    out.call<void>("push", row);
  }
  return out;
}

// The board's file for the stream at the rate, named for the stream, with what to do with it; or
// the writer's reason, as brimlet-image words it after the stream's name.
val board_image(const std::string& table, const std::string& board_name, const val& prebuilt_array,
                const std::string& stream_name, const val& stream_array, double rate) {
  val out = val::object();
  const auto boards = companion::parse_boards(table);
  if (!boards) {
    out.set("error", "the boards table: " + boards.why());
    return out;
  }
  const auto board = companion::find_board(*boards, board_name);
  if (!board) {
    out.set("error", board.why());
    return out;
  }
  const std::vector<std::uint8_t> prebuilt = emscripten::convertJSArrayToNumberVector<std::uint8_t>(prebuilt_array);
  const std::vector<std::uint8_t> stream = emscripten::convertJSArrayToNumberVector<std::uint8_t>(stream_array);
  const auto written = image::write_board_image(*board, prebuilt, stream, rate > 0 ? static_cast<std::uint64_t>(rate) : 0);
  if (!written) {
    out.set("error", stream_name + ": " + written.why());
    return out;
  }
  const std::string name = image::image_file_name(stream_name, *board);
  out.set("name", name);
  out.set("file", val::global("Uint8Array").new_(emscripten::typed_memory_view(written->file.size(), written->file.data())));
  out.set("instructions", image::flash_instructions(*board, name));
  return out;
}

// The two files a sketch plays the stream from with BrimletPlayer, as brimlet-image --sketch
// writes them: their names and bytes, or why there are none.
val sketch_files(const std::string& stream_name, const val& stream_array) {
  val out = val::object();
  const std::vector<std::uint8_t> stream = emscripten::convertJSArrayToNumberVector<std::uint8_t>(stream_array);
  const auto files = image::sketch_files(stream_name, stream, "");
  if (!files) {
    out.set("error", stream_name + ": " + files.why());
    return out;
  }
  const auto bytes = [](const std::vector<std::uint8_t>& v) {
    return val::global("Uint8Array").new_(emscripten::typed_memory_view(v.size(), v.data()));
  };
  out.set("header", files->name + ".h");
  out.set("headerFile", bytes(files->header));
  out.set("assembly", files->name + ".S");
  out.set("assemblyFile", bytes(files->assembly));
  out.set("symbol", files->symbol);
  return out;
}

}  // namespace
}  // namespace brimlet::web

EMSCRIPTEN_BINDINGS(brimlet_image) {
  emscripten::function("imageBoards", &brimlet::web::image_boards);
  emscripten::function("boardImage", &brimlet::web::board_image);
  emscripten::function("sketchFiles", &brimlet::web::sketch_files);
}
