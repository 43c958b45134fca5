/*
 * Looks an encoding number up in a fixed table and writes its name and frame size into a
 * RecordingFormat. The lookup has an answer for every number, so set_encoding cannot fail. A size
 * of 0 passes through to frame_bytes, where it makes byte_rate() work from the file's size
 * instead.
 */
#include "recording_format.h"

namespace brimlet::preview {
namespace {

// The size in a row is for one sample of one channel.
struct Row {
  std::uint32_t subtype;
  Encoding encoding;
};

// Every encoding libsndfile names, in its words; a test holds the names to libsndfile's own.
constexpr Row ENCODINGS[] = {
    {subtype::PCM_S8, {"Signed 8 bit PCM", 1}},
    {subtype::PCM_16, {"Signed 16 bit PCM", 2}},
    {subtype::PCM_24, {"Signed 24 bit PCM", 3}},
    {subtype::PCM_32, {"Signed 32 bit PCM", 4}},
    {subtype::PCM_U8, {"Unsigned 8 bit PCM", 1}},
    {subtype::FLOAT, {"32 bit float", 4}},
    {subtype::DOUBLE, {"64 bit float", 8}},
    {subtype::ULAW, {"U-Law", 1}},
    {subtype::ALAW, {"A-Law", 1}},
    {subtype::IMA_ADPCM, {"IMA ADPCM", 0}},
    {subtype::MS_ADPCM, {"Microsoft ADPCM", 0}},
    {subtype::GSM610, {"GSM 6.10", 0}},
    {0x0021, {"VOX ADPCM", 0}},
    {0x0022, {"16kbs NMS ADPCM", 0}},
    {0x0023, {"24kbs NMS ADPCM", 0}},
    {0x0024, {"32kbs NMS ADPCM", 0}},
    {0x0030, {"32kbs G721 ADPCM", 0}},
    {0x0031, {"24kbs G723 ADPCM", 0}},
    {0x0032, {"40kbs G723 ADPCM", 0}},
    {0x0040, {"12 bit DWVW", 0}},
    {0x0041, {"16 bit DWVW", 0}},
    {0x0042, {"24 bit DWVW", 0}},
    {0x0050, {"8 bit DPCM", 0}},
    {0x0051, {"16 bit DPCM", 0}},
    {0x0060, {"Vorbis", 0}},
    {0x0064, {"Opus", 0}},
    {0x0070, {"16 bit ALAC", 0}},
    {0x0071, {"20 bit ALAC", 0}},
    {0x0072, {"24 bit ALAC", 0}},
    {0x0073, {"32 bit ALAC", 0}},
    {0x0080, {"MPEG Layer I", 0}},
    {0x0081, {"MPEG Layer II", 0}},
    {0x0082, {"MPEG Layer III", 0}},
};

}  // namespace

Encoding encoding_of(std::uint32_t subtype) {
  for (const Row& row : ENCODINGS)
    if (row.subtype == subtype) return row.encoding;
  // Size 0 puts an unknown number on the same path as a compressed encoding.
  return {"an unknown encoding", 0};
}

void set_encoding(RecordingFormat& format, std::uint32_t subtype) {
  const Encoding encoding = encoding_of(subtype);
  format.encoding = encoding.name;
  // Two channels of 16 bit PCM give 2 * 2 = 4 bytes; a compressed encoding gives 0 for any number
  // of channels.
  format.frame_bytes = encoding.sample_bytes * format.channels;
}

}  // namespace brimlet::preview
