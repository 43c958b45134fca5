// What brimlet must make of its inputs, worked out here from the format's rules without the code
// that does it: the stream of a recording (stream_oracle.h), the name of an output, the progress
// line of an input, and the names its temporary files have.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "stream_oracle.h"

namespace brimlet::test {

namespace fs = std::filesystem;

// The output name of an input "<stem>.wav" (".wav" in any case), the stem without a dot or a
// separator: the stem upper-cased (a-z only) with ".BIT". Inputs of any other shape name their
// outputs literally where they are made; this fails the test for them.
std::string output_name(const std::string& input);

// The bytes a progress line shows of `name` (as this machine spells it, UTF-8 for anything but
// ASCII): the name itself, or for the Windows program the name in the ANSI code page of the Wine
// run, 1252, where every character it lacks is '?'.
std::string shown_name(const std::string& name);

// The progress line of an input as brimlet writes it, and the line that shows `shown` in place of
// the input's name (a name made harmless on a terminal, say).
std::string progress_line(const std::string& input);
std::string progress_line_showing(const std::string& shown);

// Whether `got` is `want`, and where they part when not.
testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want);

// Whether `file` holds exactly the BIT stream of `samples`.
testing::AssertionResult holds_stream(const fs::path& file, const Bytes& samples);

// Entries of `dir` named as brimlet's temporary files are (".brimlet-*"), sorted.
std::vector<std::string> temporaries(const fs::path& dir);
bool is_temporary(const std::string& name);

}  // namespace brimlet::test
