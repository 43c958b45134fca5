// The README's lines for converting many directories at once with GNU parallel, run as written
// over three directories of which one fails, against what the README says they do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "support.h"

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

const Bytes SONG = {0x80, 0x80, 0xFF, 0x00, 0x00, 0x00};
const Bytes SONG_BIT = {0x00, 0x02, 0x80, 0x01, 0x00, 0x03, 0xFF, 0xFF};

TEST(ReadmeParallel, ManyDirectoriesAtOnceAsTheReadmeSays) {
  if (!have_program("parallel")) GTEST_SKIP() << "GNU parallel is not installed (Debian: parallel)";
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
    const std::string bin = fs::path(brimlet_binary()).parent_path().string();
    const std::string shell = "cd '" + root.path().string() + "' && PATH='" + bin +
                              "':\"$PATH\" bash line.sh > out.txt 2> err.txt < /dev/null";
    const int status = std::system(shell.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // With --halt soon,fail=1: the failing brimlet's status; without: how many failed.
    EXPECT_EQ(WEXITSTATUS(status), halts ? 217 : 1);

    const std::string out = read_text(root / "out.txt");
    const std::string err = read_text(root / "err.txt");
    EXPECT_NE(err.find("sounds/b\tEInOutError: Access denied\r"), std::string::npos) << err;
    for (const auto& line : split_lines(out)) {
      const std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      const std::string tag = line.substr(0, tab);
      // The tag again after the CR, as the README warns.
      EXPECT_EQ(line.substr(line.size() - tag.size() - 2), "\r" + tag + "\t") << line;
      const std::string name = line.substr(tab + 1 + 16, line.size() - tag.size() - 2 - tab - 1 - 16);
      EXPECT_EQ(line.substr(tab + 1, 16), "Processing file ") << line;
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
        std::string bit = name.substr(0, name.size() - 4) + ".BIT";
        for (char& c : bit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
