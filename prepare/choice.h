// How brimlet-prepare chooses among its methods and rates for a recording, and what it says of its
// choice. Pure, so that the page, which reads and resamples recordings its own way, chooses and
// says the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "measure.h"
#include "methods.h"

namespace brimlet::prepare {

// What is asked for. Without a budget: the method (compact unless another is named) at the rate
// given or its own. With one: every method named (all when none is) at the rate given, or at each
// of its fit_rates.
// How a stream is judged: speech by STOI, music by the mean of NCM and STOI.
enum class Content { speech, music };
std::optional<Content> content_named(std::string_view name);
const char* name_of(Content content);

struct Choices {
  std::optional<Method> method;
  std::optional<int> rate;
  std::optional<std::size_t> budget;  // bytes the stream may take
  std::string budget_from;            // whence the budget, for the lines: ", the room on uno"
  Content content = Content::speech;
};

struct Try {
  Method method;
  int rate;
};

// The methods and rates tried for `choices`, in the order they are tried.
std::vector<Try> tries(const Choices& choices);

// round(frames x to / from): the samples a recording of `frames` at `from` has at `to`.
std::uint64_t resampled_length(std::uint64_t frames, int from, int to);

// The tries of `all` that a recording of `frames` frames at `rate` (as its header says) can
// make: none is left out when the count is unknown (0). Those that would make more samples
// than brimlet takes are left out and counted in `skipped`, those that would make none left out,
// and with a budget those whose stream could not fit it even silent (a record every 255
// samples); a failure saying why when none is left.
companion::Outcome<std::vector<Try>> makeable_tries(std::span<const Try> all, std::uint64_t frames, int rate,
                                                    const Choices& choices, std::size_t& skipped);

// The smallest stream `samples` samples can make: silence, a record every 255 samples.
std::uint64_t smallest_stream(std::uint64_t samples);

// The try kept, and how many there were.
struct Prepared {
  Method method;
  int rate;
  std::vector<std::uint8_t> samples;
  Measured measured;
  std::size_t fitting = 0;  // the tries whose stream fits the budget
  std::size_t tried = 0;
  std::size_t skipped = 0;  // tries left out because they would make more samples than brimlet takes
};

// The recording as one channel at `rate`, asked once for each rate tried.
using SourceAt = std::function<std::vector<float>(int rate)>;

// The score `content` is judged by (nothing where the battery has none).
std::optional<double> score_of(const Measured& m, Content content);
// Which of `fitting` (in the order tried) is kept: the first whose score is within 0.02 of the
// best score among them. Nobody hears a difference that small, so the cheaper try wins it (the
// tries go from compact's lowest rate to hifi's highest); the first of all when none has a score.
std::size_t choose(std::span<const Measured> fitting, Content content);

// Makes and measures every one of `tried` against the recording at the highest rate tried (brought
// to the battery's rates once: the best copy of the recording there is, and what two resamplers
// make of it differs least) and keeps, of those whose stream fits the budget of `choices`, the
// one `choose` picks. Only the source at the rate in hand is held, and only the samples of the
// try last made: the one kept is made again at the end where it was not the last. With a budget,
// a try that would make more samples than brimlet takes is skipped and the choice goes on with
// the rest. A failure saying why (as brimlet-prepare says it after the input's name) when the
// source has no sample at a rate, a try without a budget makes more than brimlet takes, or none
// is left or fits.
// Told as each try begins: the try, how many of `tried` came before it and how many there are, so
// that whoever runs the choice can show how far it has got; the choice itself shows nothing.
using TryBegins = std::function<void(const Try& next, std::size_t before, std::size_t of)>;
companion::Outcome<Prepared> prepare_best(std::span<const Try> tried, const Choices& choices,
                                          const SourceAt& source, const TryBegins& begins = {});

// brimlet-prepare's line for `input`, prepared into `output`.
std::string summary_line(const std::string& input, const Prepared& prepared, const Choices& choices,
                         const std::string& output);

// Where brimlet-prepare puts what it makes of `input` unless told: the input's file name with the
// extension ".wav", in the current folder.
std::string prepared_name(const std::string& input);

}  // namespace brimlet::prepare
