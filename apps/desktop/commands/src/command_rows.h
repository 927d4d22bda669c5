// The rows of the command table, written down in groups of families (the session's commands and
// the network's in two groups each), each in a file of its own: a row's binder compiles the
// templates of its function's arguments and answer, and two hundred of them in one translation
// unit took longer than any other source of the desktop program. A row names its command and
// binder; the command's kind and family are the command list's (command_list.txt, from which the
// build writes command_list.h). command_table.cpp merges the groups into the one sorted table.
// Immutable; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "app_lib/commands/command_table.h"
#include "command_list.h"

namespace app_lib::commands {

std::span<const CommandRow> session_rows();       // Session, Dispatcher, AntiSpam
std::span<const CommandRow> profile_rows();       // Session: profiles and their backups
std::span<const CommandRow> contact_rows();       // Contacts and the one-to-one conversations
std::span<const CommandRow> group_rows();         // Groups, GroupMessaging, GroupInvites,
                                                  // Channels, Mls
std::span<const CommandRow> network_rows();       // Network: transports, Tor, calls
std::span<const CommandRow> relay_rows();         // Network: relays and anti-spam tokens
std::span<const CommandRow> lan_rows();           // Lan
std::span<const CommandRow> registration_rows();  // Registration, Payments

// The row of the declared command `name`, with the kind and family the list gives it. For a name
// the list does not declare the throw is reached, which no constant expression may do: such a
// row does not compile.
consteval CommandRow row(std::string_view name, Binder binder) {
  for (const DeclaredCommand& command : kDeclaredCommands)
    if (command.name == name) return {command.name, command.kind, command.family, binder};
  throw "a command row whose name command_list.txt does not declare";
}

constexpr bool well_formed(std::string_view name) {
  if (name.size() < 4 || name.size() > kLongestCommandName) return false;
  if (name.front() == '_' || name.back() == '_') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Each group checks its own rows when it is compiled; the merge checks that no name is in two.
constexpr bool sorted_and_well_formed(std::span<const CommandRow> rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!well_formed(rows[i].name)) return false;
    if (i > 0 && !(rows[i - 1].name < rows[i].name)) return false;
  }
  return true;
}

}  // namespace app_lib::commands
