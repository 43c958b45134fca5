// The README's lines for converting many directories at once with GNU parallel, run as written
// over three directories of which one fails, against what the README says they do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "files.h"
#include "fixtures.h"
#include "oracles.h"
#include "prerequisites.h"
#include "report.h"
#include "run.h"

namespace brimlet::test {
namespace {

// Every command line of the README that starts with `prefix`.
std::vector<std::string> readme_lines(const std::string& prefix) {
  std::ifstream readme(BRIMLET_README);
  if (!readme) throw std::runtime_error("cannot read " + std::string(BRIMLET_README));
  std::vector<std::string> found;
  for (std::string line; std::getline(readme, line);)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

TEST(ReadmeParallel, ManyDirectoriesAtOnceAsTheReadmeSays) {
  SKIP_UNLESS(GNU_PARALLEL);
  std::vector<std::string> commands;
  for (const auto& line : readme_lines("find sounds -type d | parallel "))
    if (line.find(" -S ") == std::string::npos) commands.push_back(line);  // no hosts to reach here
  ASSERT_EQ(commands.size(), 2u) << "the README's two local parallel lines";

  const std::map<std::string, std::vector<std::string>> good = {
      {"a", {"one.wav", "two.WAV"}}, {"c", {"three.wav"}}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    const bool halts = command.find("--halt soon,fail=1") != std::string::npos;
    TempDir root;
    for (const auto& [folder, names] : good) {
      fs::create_directories(root / "sounds" / folder);
      for (const auto& name : names) write_file(root / "sounds" / folder / name, wav(SONG));
    }
    // A directory named like an input ends brimlet's run in b with "Access denied".
    fs::create_directories(root / "sounds" / "b" / "broken.wav");
    {
      std::ofstream script(root / "line.sh");
      script << command << "\n";
    }
    // The lines call brimlet by name: the tool under test, through its emulator where it has one.
    const std::string bin = brimlet_on_path(root.path()).string();
    const std::string shell = "cd '" + root.path().string() + "' && PATH='" + bin +
                              "':\"$PATH\" bash line.sh > out.txt 2> err.txt < /dev/null";
    const int status = std::system(shell.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // With --halt soon,fail=1: the failing brimlet's status; without: how many failed.
    EXPECT_EQ(WEXITSTATUS(status), halts ? FAILED_RUN : 1);

    const std::string out = read_text(root / "out.txt");
    const std::string err = read_text(root / "err.txt");
    EXPECT_NE(err.find("sounds/b\tEInOutError: Access denied\r"), std::string::npos) << err;
    const std::string prefix = progress_line_showing("");  // "Processing file \r\n"
    const std::string start = prefix.substr(0, prefix.size() - 2);
    for (const auto& line : split_lines(out)) {
      const std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      const std::string tag = line.substr(0, tab);
      const std::size_t name_at = tab + 1 + start.size();
      ASSERT_GE(line.size(), name_at + tag.size() + 2) << line;
      const std::string name = line.substr(name_at, line.size() - tag.size() - 2 - name_at);
      // The progress line, with the tag again after its CR, as the README warns.
      std::string said = progress_line(name);
      said.pop_back();
      EXPECT_EQ(line, tag + "\t" + said + tag + "\t") << line;
      EXPECT_TRUE(fs::exists(root / tag / name)) << line;
    }
    for (const auto& [folder, names] : good) {
      SCOPED_TRACE(folder);
      const fs::path dir = root / "sounds" / folder;
      const bool ran = out.find("sounds/" + folder + "\t") != std::string::npos;
      // Without --halt every directory runs; with it, one that had not started stays untouched.
      if (!halts) {
        EXPECT_TRUE(ran);
      }
      for (const auto& name : names) {
        const std::string bit = output_name(name);
        if (ran) {
          EXPECT_EQ(read_file(dir / bit), SONG_BIT) << bit;
        } else {
          EXPECT_FALSE(fs::exists(dir / bit)) << bit;
        }
      }
    }
  }
}

}  // namespace
}  // namespace brimlet::test
