#include "app_lib/commands/command_table.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

// The rows grouped by the length of their names: the rows of length n are
// rows[order[start[n]]] .. rows[order[start[n + 1] - 1]].
struct Table {
  std::array<CommandRow, kCommands> rows{};
  std::array<uint8_t, kCommands> order{};
  std::array<uint8_t, kLongestCommandName + 2> start{};
};

Table merge_groups() {
  Table table;
  size_t filled = 0;
  for (auto group : {session_rows(), profile_rows(), contact_rows(), group_rows(), network_rows(),
                     relay_rows(), lan_rows(), registration_rows()}) {
    if (group.size() > kCommands - filled)
      base::fatal("command table: more rows than command_list.txt declares");
    std::copy(group.begin(), group.end(), table.rows.begin() + filled);
    filled += group.size();
  }
  if (filled != kCommands) base::fatal("command table: fewer rows than command_list.txt declares");
  std::sort(table.rows.begin(), table.rows.end(),
            [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; });
  for (size_t i = 1; i < kCommands; ++i)
    if (table.rows[i - 1].name == table.rows[i].name)
      base::fatal(("command table: two rows of " + std::string(table.rows[i].name)).c_str());

  std::array<size_t, kLongestCommandName + 2> count{};
  for (const auto& row : table.rows) ++count[row.name.size() + 1];
  for (size_t n = 1; n < count.size(); ++n) count[n] += count[n - 1];
  for (size_t n = 0; n < count.size(); ++n) table.start[n] = uint8_t(count[n]);
  for (size_t i = 0; i < kCommands; ++i)
    table.order[count[table.rows[i].name.size()]++] = uint8_t(i);
  return table;
}

const Table& table() {
  static const Table merged = merge_groups();
  return merged;
}

}  // namespace

std::span<const CommandRow> command_table() { return table().rows; }

const CommandRow* find_command(std::string_view name) {
  if (name.size() > kLongestCommandName) return nullptr;
  const Table& merged = table();
  for (size_t i = merged.start[name.size()]; i < merged.start[name.size() + 1]; ++i) {
    const CommandRow& row = merged.rows[merged.order[i]];
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string_view display(CommandKind kind) {
  switch (kind) {
    case CommandKind::Sync:
      return "sync";
    case CommandKind::Inline:
      return "inline";
    case CommandKind::Async:
      return "async";
  }
  return "?";
}

std::string_view display(Family family) {
  static constexpr std::array<std::string_view, 21> kNames = {
      "dispatcher",    "anti_spam",  "session",     "contacts",  "registration", "network",
      "lan",           "payments",   "chat_list",   "history",   "search",       "deletion",
      "send_text",     "send_files", "attachments", "mail_sync", "groups",       "group_messaging",
      "group_invites", "channels",   "mls"};
  return kNames[static_cast<size_t>(family)];
}

}  // namespace app_lib::commands
