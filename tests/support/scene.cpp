/*
 * Keeps the inputs written to a directory with the streams they must turn into, and holds what a
 * run printed and left against them. input and alias fill expected_; freeze then records the
 * directory order and a hash of every regular file. The expectations read that frozen record, not
 * the live directory, so a change made after freeze counts as the run's doing. Most of them work
 * out how many inputs should be done and hand that number to expect_files, which compares the
 * directory entry by entry. The builders at the end set up scenes that several tests share.
 */
#include "scene.h"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "bit_format.h"
#include "files.h"
#include "fixtures.h"
#include "oracles.h"

namespace brimlet::test {

void Scene::input(const std::string& name, const Bytes& samples) {
  write_file(dir_ / name, wav(samples));
  expected_[name] = stream_of(samples);
}

// `of` must already have been given to input, since expected_.at throws for an unknown name. The
// stream is copied here, so a later rewrite of `of` would not update what the alias expects.
void Scene::alias(const std::string& name, const std::string& of) {
  fs::create_hard_link(dir_ / of, dir_ / name);
  expected_[name] = expected_.at(of);
  alias_of_[name] = of;
}

std::size_t Scene::hash_of(const std::string& name, std::map<std::string, std::size_t>& hashed) const {
  const auto alias = alias_of_.find(name);
  const std::string& file = alias == alias_of_.end() ? name : alias->second;
  // try_emplace tells whether the file is new to `hashed`, so content is read once however many
  // aliases ask. The map belongs to the caller: freeze and expect_files each start an empty one,
  // and a hash from before the run cannot stand in for one after it.
  const auto [at, fresh] = hashed.try_emplace(file, 0);
  if (fresh) at->second = content_hash(dir_ / file);
  return at->second;
}

void Scene::file(const std::string& name, const Bytes& content) { write_file(dir_ / name, content); }

std::vector<std::string> Scene::order() const { return input_order(dir_); }

void Scene::surround(const std::string& entry) {
  // The order is read again each round because a new file may land anywhere in it. Round 0 adds
  // 0in0.wav and round 1 ~in1.wav; an entry that is not an input never gets neighbours and ends in
  // the failure below.
  for (int k = 0; k < 64; ++k) {
    const auto names = order();
    const auto at = std::find(names.begin(), names.end(), entry);
    if (at != names.end() && at != names.begin() && at + 1 != names.end()) return;
    input((k % 2 == 0 ? "0in" : "~in") + std::to_string(k) + ".wav", small_samples(static_cast<std::uint8_t>(k)));
  }
  FAIL() << "could not place inputs on both sides of " << entry;
}

void Scene::freeze() {
  order_ = order();
  before_.clear();
  std::map<std::string, std::size_t> hashed;
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    // symlink_status does not follow links, so a link, like a directory, gets no hash and is later
    // checked for presence alone.
    before_[name] = e.symlink_status().type() == fs::file_type::regular ? std::optional(hash_of(name, hashed))
                                                                         : std::nullopt;
  }
}

std::size_t Scene::position(const std::string& entry) const {
  const auto at = std::find(order_.begin(), order_.end(), entry);
  EXPECT_NE(at, order_.end()) << entry << " is not among the inputs";
  return static_cast<std::size_t>(at - order_.begin());
}

std::string Scene::progress_of_first(std::size_t count) const {
  std::string out;
  for (std::size_t k = 0; k < count && k < order_.size(); ++k) out += progress_line(order_[k]);
  return out;
}

testing::AssertionResult Scene::holds_output_of(const std::string& input) const {
  const fs::path output = dir_ / output_name(input);
  if (!fs::exists(output)) return testing::AssertionFailure() << output.filename() << " is missing";
  return same_bytes(read_file(output), expected_.at(input)) << " in " << output.filename();
}

void expect_succeeded(const RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0) << strsignal(r.term_signal);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

void Scene::expect_all_converted(const RunResult& r) const {
  expect_succeeded(r);
  EXPECT_EQ(r.out, progress_of_first(order_.size()));
  expect_files(order_.size(), false);
}

void Scene::expect_stopped_after(const RunResult& r, std::size_t converted) const {
  EXPECT_EQ(r.out, progress_of_first(converted));
  expect_files(converted, false);
}

void Scene::expect_stopped_at(const RunResult& r, const std::string& failing, bool announced,
                              bool stdout_captured) const {
  // The index is also the number of inputs that come before: a failure at index 2 asks for two
  // outputs, and for two progress lines or three when announced.
  const std::size_t at = position(failing);
  if (stdout_captured) {
    EXPECT_EQ(r.out, progress_of_first(at) + (announced ? progress_line(failing) : ""));
  }
  expect_files(at, false);
}

void Scene::expect_ended_at(const RunResult& r, const std::string& input, bool announced) const {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err, "");
  expect_stopped_at(r, input, announced);
}

void Scene::expect_interrupted(const RunResult& r, int sig, bool last_may_be_done) const {
  EXPECT_EQ(r.term_signal, sig) << "exit status " << r.exit_code;
  expect_cut_short(r, last_may_be_done);
}

void Scene::expect_cut_short(const RunResult& r, bool last_may_be_done) const {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err, "");
  const std::size_t lines = announced(r);
  // The last announced input was still in hand, so three lines mean two finished outputs and a
  // third in doubt. Without the test for zero the unsigned subtraction would wrap.
  expect_files(lines > 0 ? lines - 1 : 0, lines > 0 && last_may_be_done);
}

// Whole expected lines are added until they are as long as the output. Half a line therefore makes
// `said` the longer one, and output beyond the last input leaves it the shorter; both fail the
// comparison.
std::size_t Scene::announced(const RunResult& r) const {
  std::size_t lines = 0;
  std::string said;
  while (lines < order_.size() && r.out.size() > said.size()) said += progress_line(order_[lines++]);
  EXPECT_EQ(r.out, said) << "not whole progress lines of the first inputs";
  return lines;
}

void Scene::expect_files(std::size_t converted, bool next_may_be_done) const {
  std::map<std::string, const Bytes*> outputs;
  // The pointers stay good because nothing changes expected_ during this const call.
  for (std::size_t k = 0; k < converted; ++k) outputs[output_name(order_[k])] = &expected_.at(order_[k]);
  std::string maybe;
  if (next_may_be_done && converted < order_.size()) maybe = output_name(order_[converted]);

  std::map<std::string, std::size_t> hashed;
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(dir_)) after.insert(e.path().filename().string());
  for (const auto& name : after) {
    EXPECT_FALSE(is_temporary(name) && !before_.count(name)) << "temporary file left behind: " << name;
    if (!before_.count(name) && !outputs.count(name) && name != maybe) ADD_FAILURE() << "unexpected file " << name;
  }
  for (const auto& [name, want] : outputs) {
    if (!after.count(name)) {
      ADD_FAILURE() << "missing output " << name;
      continue;
    }
    EXPECT_TRUE(same_bytes(read_file(dir_ / name), *want)) << name;
  }
  if (!maybe.empty() && after.count(maybe)) {
    const auto was = before_.find(maybe);
    // An entry without a hash cannot count as unchanged, and the test for one must come before it
    // is read.
    const bool unchanged = was != before_.end() && was->second && hash_of(maybe, hashed) == *was->second;
    if (!unchanged) {
      EXPECT_TRUE(same_bytes(read_file(dir_ / maybe), expected_.at(order_[converted])))
          << maybe << " is neither complete nor as it was";
    }
  }
  for (const auto& [name, hash] : before_) {
    if (outputs.count(name) || name == maybe) continue;
    if (!after.count(name)) {
      ADD_FAILURE() << name << " went missing";
      continue;
    }
    if (hash) {
      EXPECT_EQ(hash_of(name, hashed), *hash) << name << " was changed";
    }
  }
}

Scene two_inputs(const fs::path& dir, Earlier earlier) {
  Scene scene(dir);
  scene.input("first.wav", small_samples(7));
  scene.input("second.wav", small_samples(8));
  // Only the directory knows which name comes second, so both files are written small first and
  // the large samples then go to the one listed second.
  const std::string second = scene.order()[1];
  scene.input(second, alternating(3 * (1 << 20) / 2));
  if (earlier == Earlier::second_output) scene.file(output_name(second), {0x00, 0x03, 0xFF, 0xFF});
  scene.freeze();
  return scene;
}

Scene three_inputs(const fs::path& dir) {
  Scene scene(dir);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) scene.input(name, small_samples(4));
  return scene;
}

Scene long_batch(const fs::path& dir, int copies) {
  Bytes samples(MAX_SAMPLES);
  // Lengths go 1, 8, 15 and so on to 302, then start again from 9, so some exceed what a length
  // byte holds. Neighbouring runs always differ in value: a step of 7 changes it by 7 * 37 = 259,
  // which is 3 in a byte. k must advance by the old length before `run` changes.
  for (std::size_t k = 0, run = 1; k < samples.size(); k += run, run = run % 300 + 7)
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(k), std::min(run, samples.size() - k),
                static_cast<std::uint8_t>(run * 37));
  Scene scene(dir);
  scene.input("batch0.wav", samples);
  for (int k = 1; k < copies; ++k) scene.alias("batch" + std::to_string(k) + ".wav", "batch0.wav");
  scene.freeze();
  return scene;
}

}  // namespace brimlet::test
