/*
 * Composes the messages about a stream and its recording as strings; nothing is printed here, the
 * caller does that. stats_line sums up a finished preview, while format_warning explains what an
 * unsuitable recording did to the stream and ends with the command from remake_command.
 * rate_reason and format_warning return an empty string when there is nothing to tell, which the
 * caller or stats_line tests for.
 */
#include "report.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "grouped.h"

namespace brimlet::preview {

using companion::grouped;

namespace {

// Only exactly 1 takes the singular, so 0 reads "0 runs".
std::string plural(std::uint64_t n, const char* one, const char* many) {
  return grouped(n) + " " + (n == 1 ? one : many);
}

// Quoted for a POSIX shell when it holds anything but plain name characters.
std::string shell_word(const std::string& word) {
  // An empty word counts as not plain, since it must come out as '' to remain an argument.
  bool plain = !word.empty();
  for (char c : word)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_./+,:", c));
  if (plain) return word;
  std::string quoted = "'";
  // Within single quotes only the quote itself needs care: it closes the string, adds an escaped
  // quote and opens it again, so it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string seconds(std::uint64_t samples, int rate) {
  // Hundredths, rounded half up, in integers so that large counts stay exact.
  const std::uint64_t r = static_cast<std::uint64_t>(rate);
  // The rate must be above 0, as it divides. Adding half of it first does the rounding: 1,235
  // samples at 1,000 Hz give (123,500 + 500) / 1,000 = 124, shown as 1.24 s.
  const std::uint64_t hundredths = (samples * 100 + r / 2) / r;
  char fraction[4];
  // Two digits always, so 205 hundredths read 2.05 and not 2.5.
  std::snprintf(fraction, sizeof fraction, "%02u", static_cast<unsigned>(hundredths % 100));
  return grouped(hundredths / 100) + "." + fraction + " s";
}

std::string stats_line(const std::string& name, const StreamSummary& stream,
                       const std::optional<Recorded>& recorded, int rate, const std::string& why_rate) {
  std::string line = name + ": " + plural(stream.runs, "run", "runs") + ", " +
                     seconds(stream.samples, rate);
  if (recorded) {
    line += " of " + seconds(recorded->samples, rate) + " recorded (" +
            seconds(recorded->cut, rate) + " cut from " +
            plural(recorded->long_runs, "long run", "long runs") + ")";
  } else {
    // A run of MAX_RUN may stand for a longer one that was cut, so without a matching recording
    // only the number of such runs can be told.
    line += " played, time recorded unknown (" + plural(stream.capped_runs, "run", "runs") +
            " of " + std::to_string(MAX_RUN) + " may have been longer)";
  }
  line += ", " + grouped(static_cast<std::uint64_t>(rate)) + " Hz";
  return why_rate.empty() ? line : line + ", " + why_rate;
}

std::string unreadable_warning(const std::string& name, const fs::path& recording,
                               const std::string& why) {
  return "brimlet-preview: warning: " + recording.string() + ", the recording beside " + name +
         ", cannot be read as a WAV file: " + why;
}

std::string remake_command(const fs::path& recording) {
  // takes/song.wav becomes takes/song-prepared.wav, in the same folder.
  const fs::path prepared =
      recording.parent_path() / (recording.stem().string() + "-prepared.wav");
  return "brimlet-prepare -o " + shell_word(prepared.string()) + " " + shell_word(recording.string());
}

std::string rate_reason(const fs::path& recording, const RecordingFormat& format) {
  // Equal for frames of one byte. At 22,050 frames a second of 4 bytes the byte rate is 88,200,
  // and the reason is given.
  if (format.byte_rate() == format.rate) return "";
  return "the byte rate of " + recording.string() + " (" +
         grouped(static_cast<std::uint64_t>(format.rate)) + " frames a second of " +
         (format.frame_bytes > 0 ? plural(static_cast<std::uint64_t>(format.frame_bytes), "byte", "bytes") : "its encoding") +
         "): brimlet took every byte as a sample";
}

std::string format_warning(const std::string& name, const fs::path& recording,
                           const RecordingFormat& format) {
  if (format.as_brimlet_expects()) return "";
  // `is` gathers what is unusual about the recording and `did` what that does to the sound. The
  // three tests below mirror those of as_brimlet_expects, so at least one adds to both lists; a
  // condition added there needs its own branch here, or the sentence could come out empty.
  std::string is, did;
  auto add = [](std::string& to, const std::string& what) {
    if (!to.empty()) to += ", ";
    to += what;
  };
  if (!format.unsigned_8bit) {
    add(is, "it is " + format.encoding);
    add(did, "each sample's bytes play as separate samples");
  }
  if (format.channels != 1) {
    add(is, "it has " + std::to_string(format.channels) + " channels");
    add(did, "the channels play one after another, sample by sample");
  }
  if (format.data_offset != HEADER_SIZE) {
    add(is, "its samples start at byte " + std::to_string(format.data_offset));
    // Samples that start late let header bytes through as sound; samples that start early lose
    // their beginning.
    if (format.data_offset > HEADER_SIZE)
      add(did, "header bytes " + std::to_string(HEADER_SIZE) + " to " +
                   std::to_string(format.data_offset - 1) + " play as sound");
    else
      add(did, "its first samples were skipped");
  }
  // Only sample size and channels multiply the count; a shifted start does not. 10,000 frames of 4
  // bytes give about 40,000 samples, so 4.0 times, and less where taken() reaches its cap. The
  // test on frames avoids a division by zero.
  if ((!format.unsigned_8bit || format.channels != 1) && format.frames > 0) {
    char factor[32];
    std::snprintf(factor, sizeof factor, "%.1f", static_cast<double>(format.taken()) /
                                                     static_cast<double>(format.frames));
    did += "; it holds " + std::string(factor) + " times as many samples as the recording has frames";
  }
  return "brimlet-preview: warning: " + recording.string() +
         " is not what brimlet expects (8-bit unsigned mono, samples from byte " +
         std::to_string(HEADER_SIZE) + "): " + is + ". " + name + " took every byte after byte " +
         std::to_string(HEADER_SIZE) + " as one sample, so " + did +
         ". Make one that suits it, under a new name, with: " + remake_command(recording);
}

}  // namespace brimlet::preview
