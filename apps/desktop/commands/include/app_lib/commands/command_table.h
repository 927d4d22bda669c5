// The command set of the page: every command name with its kind, the family of commands that
// binds it and its binder, in one table sorted by name. The rows are fixed at compile time, in
// groups of families, and merged at the first lookup; lookup compares only the names of the
// asked name's length and allocates nothing. Immutable once merged; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app_lib/commands/binding.h"

namespace app_lib::commands {

enum class CommandKind : uint8_t {
  Sync,    // a wrapper on the thread that delivers page calls
  Inline,  // the same, with the body written in the dispatcher
  Async,   // a task of the application's runtime
};

// Where a command's binding is written down.
enum class Family : uint8_t {
  Dispatcher,  // answered inside the dispatcher
  AntiSpam,
  Session,
  Contacts,
  Registration,
  Network,
  Lan,
  Payments,
  ChatList,
  History,
  Search,
  Deletion,
  SendText,
  SendFiles,
  Attachments,
  MailSync,
  Groups,
  GroupMessaging,
  GroupInvites,
  Channels,
  Mls,
};

std::string_view display(CommandKind kind);  // "sync", "inline", "async"
std::string_view display(Family family);     // "dispatcher", "anti_spam", "chat_list", ...

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  Family family;
  Binder binder;
};

// All rows, sorted by name.
std::span<const CommandRow> command_table();
// The row of exactly this name (bytes compared, case kept); nothing otherwise.
const CommandRow* find_command(std::string_view name);

}  // namespace app_lib::commands
