// A second implementation of the battery's measures (prepare/fidelity.h), written straight from
// their definitions with the standard library's mathematics, to hold the program's to them: STOI
// with a plain DFT per bin and the reference code's loops as they read; the envelope measure and
// the pause figure band by band, frame by frame. It shares only the filter designs of
// prepare/filters.h, which tests/prepare/dsp_test.cpp holds to the standard library on its own.
#pragma once

#include <optional>
#include <vector>

namespace brimlet::test::measures {

std::optional<double> stoi(const std::vector<double>& clean, const std::vector<double>& degraded);
std::optional<double> ncm(const std::vector<double>& clean, const std::vector<double>& degraded, int rate);
std::optional<double> pause_db(const std::vector<double>& clean, const std::vector<double>& degraded, int rate);
int delay(const std::vector<double>& clean, const std::vector<double>& degraded, int largest);

}  // namespace brimlet::test::measures
