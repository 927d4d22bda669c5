/*
 * Compares the compiled command table with the declared command set, then checks lookup by name.
 * Every row must be found as itself, and near misses must find nothing.
 */
#include "app_lib/commands/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace app_lib::commands {
namespace {

// The command set as the command list declares it (the build writes it from command_list.txt):
// one "name kind family" line per command.
std::vector<std::string> expected_rows() {
  // If the file does not open, no rows are read and the count of 205 fails.
  std::ifstream in(TAVRIN_COMMAND_SET);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) rows.push_back(line);
  return rows;
}

TEST(CommandTable, HoldsTheInterfacesCommandSetWithKindsAndFamilies) {
  std::vector<std::string> rows;
  size_t sync = 0, inline_ = 0, async = 0;
  for (const auto& row : command_table()) {
    rows.push_back(std::string(row.name) + " " + std::string(display(row.kind)) + " " +
                   std::string(display(row.family)));
    sync += row.kind == CommandKind::Sync;
    inline_ += row.kind == CommandKind::Inline;
    async += row.kind == CommandKind::Async;
  }
  auto expected = expected_rows();
  // Stops here on a wrong count, before the long row comparison. The three kinds below add up to
  // it: 131 + 6 + 68 = 205.
  ASSERT_EQ(expected.size(), 205u);
  // Vectors compare in order, so a moved row fails as well as a changed one.
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(sync, 131u);
  EXPECT_EQ(inline_, 6u);
  EXPECT_EQ(async, 68u);
}

TEST(CommandTable, NamesComeInTheLengthsOfTheSetAndEachIsFoundAsItself) {
  std::set<size_t> lengths;
  for (const auto& row : command_table()) {
    lengths.insert(row.name.size());
    std::string copy(row.name);  // found by its bytes, not by where the table keeps them
    // Compares addresses, so two rows sharing a name would fail for at least one of them.
    EXPECT_EQ(find_command(copy), &row) << row.name;
  }
  std::set<size_t> expected = {4, 33, 39};
  for (size_t n = 6; n <= 29; ++n) expected.insert(n);
  EXPECT_EQ(lengths, expected);
}

TEST(CommandTable, OnlyExactNamesMatch) {
  // The 39-byte name ending in "x" has the length of a real command, so only its bytes can rule it
  // out. The explicit size 5 keeps the NUL after "lock" in the string.
  const std::string names[] = {
      "Lock", "lock ", " lock", "LOCK", "loc", "", "abcde",
      std::string(31, 'a'), "acknowledge_identity_number_understatex",  // 39 bytes
      "acknowledge_identity_number_understated_", std::string(1000, 'l'),
      std::string("lock\0", 5), "list_profile", "list_profiless"};
  for (const auto& name : names) EXPECT_EQ(find_command(name), nullptr) << "[" << name << "]";
  ASSERT_NE(find_command("lock"), nullptr);
  ASSERT_NE(find_command("acknowledge_identity_number_understated"), nullptr);
  EXPECT_EQ(find_command("acknowledge_identity_number_understated")->name.size(), 39u);
}

}  // namespace
}  // namespace app_lib::commands
