/*
 * Makes the assembler file and the header for one stream. The name is settled first, from the
 * argument or the stream's path; the symbol and the data label are derived from it, and both files
 * use that one label, so that the header's declaration links to the assembler's bytes. Nothing is
 * read or written here: the caller stores the returned bytes.
 */
#include "sketch_files.h"

namespace brimlet::image {
namespace {

std::string_view last_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");  // a Windows path's too
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

companion::Outcome<SketchFiles> sketch_files(std::string_view stream_file, std::span<const std::uint8_t> stream,
                                             std::string_view name) {
  const std::string_view base = last_name(stream_file);
  std::string_view stem = name;
  if (stem.empty()) {
    const std::size_t dot = base.find_last_of('.');
    stem = dot == std::string_view::npos ? base : base.substr(0, dot);
  }
  SketchFiles files;
  for (const char c : stem) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // Each refused byte gives its own underscore, so a two-byte UTF-8 letter becomes two. My
    // Song-1 turns into my_song_1.
    const bool kept = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '_';
    files.name += kept ? lower : '_';
  }
  // Reached for a stream named .BIT, whose stem is empty. The symbol[0] test below needs at least
  // one character.
  if (files.name.empty()) return companion::Failure{"give a NAME"};
  for (const char c : files.name) files.symbol += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  // A symbol may not start with a digit. Built anew rather than by insert(0, ...), which GCC 12
  // at -O3 takes for an overlapping copy (-Wrestrict).
  if (files.symbol[0] >= '0' && files.symbol[0] <= '9') files.symbol = std::string(1, '_').append(files.symbol);

  const std::string bytes = std::to_string(stream.size()), data = files.symbol + "_data";
  append(files.assembly, "/* " + std::string(base) + " for BrimletPlayer: " + bytes +
                             " bytes, then a guard end marker (and a byte to keep the code after it aligned). Made by "
                             "bit2sketch. */\n");
  append(files.assembly, "\t.section .text.brimlet_" + files.name + ", \"a\", @progbits\n");
  append(files.assembly, "\t.global " + data + "\n\t.type " + data + ", @object\n" + data + ":\n");
  // An empty stream gives no line here, only the marker below.
  for (std::size_t at = 0; at < stream.size(); at += 16) {
    std::string line = "\t.byte ";
    for (std::size_t i = at; i < stream.size() && i < at + 16; ++i) {
      if (i != at) line += ',';
      line += std::to_string(stream[i]);
    }
    append(files.assembly, line + "\n");
  }
  // The alignment comes after the marker, and .size counts it in: 5 bytes of stream and 2 of
  // marker are padded to 8.
  append(files.assembly, "\t.byte 255,255\n\t.balign 2\n\t.size " + data + ", . - " + data + "\n");

  append(files.header, "// " + std::string(base) + " for BrimletPlayer, in " + files.name + ".S: " + bytes +
                           " bytes. Made by bit2sketch.\n");
  append(files.header, "#pragma once\n#include <BrimletPlayer.h>\nextern \"C\" const uint8_t " + data + "[];\n");
  // The length counts the 2 marker bytes but not the alignment byte: a stream of 5 bytes gives
  // 7UL.
  append(files.header, "#define " + files.symbol + " BRIMLET_STREAM(" + data + ", " + std::to_string(stream.size() + 2) +
                           "UL)\n");
  return files;
}

}  // namespace brimlet::image
