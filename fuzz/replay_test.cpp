// Replays every file of a fuzz target's seed and regression folders through its
// LLVMFuzzerTestOneInput, so that inputs which once crashed it keep being run by the tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputs_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() != "README") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(in.good() || in.eof()) << file;
  EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0)
      << file;
}

TEST(FUZZ_SUITE, ReplaysSeeds) {
  auto files = inputs_in(FUZZ_SEEDS);
  EXPECT_FALSE(files.empty()) << FUZZ_SEEDS;
  for (const auto& file : files) replay(file);
}

TEST(FUZZ_SUITE, ReplaysRegressions) {
  for (const auto& file : inputs_in(FUZZ_REGRESSIONS)) replay(file);
}

}  // namespace
