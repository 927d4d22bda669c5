#include "app_lib/commands/dispatcher.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app_lib/commands/command_table.h"
#include "base/log.h"

namespace app_lib::commands {
namespace {

// Runs the binder, which answers the call. A command that throws is answered too, with the
// text the page gets for a task that failed (ignored when it had answered already); the thrown
// text goes to standard error only.
void run(const CommandRow& row, const Invocation& call) {
  auto failed = [&](std::string_view what) {
    base::diag("ipc", std::string(row.name) + " failed: " + std::string(what));
    std::string text(row.name);
    text += row.kind == CommandKind::Async ? " blocking task failed" : " failed";
    call.reply(base::fail(std::move(text)));
  };
  try {
    row.binder(call);
  } catch (const std::exception& e) {
    failed(e.what());
  } catch (...) {
    failed("unknown exception");
  }
}

}  // namespace

PageCallHandler command_dispatcher(AppHandle app, CommandLookup lookup) {
  return [app, lookup](PageCall& call) {
    const CommandRow* row = lookup(call.name);
    if (!row) return false;
    auto invocation = std::make_shared<Invocation>(
        Invocation{row->name, std::move(call.body), app,
                   std::make_shared<Responder>(std::move(call.responder))});
    if (row->kind == CommandKind::Async) {
      // Nothing waits for the task; a runtime that stops before running it drops the call, and
      // its responder then rejects it.
      app.post([row, invocation] { run(*row, *invocation); });
    } else {
      run(*row, *invocation);
    }
    return true;
  };
}

RuntimeOptions runtime_options() {
  return RuntimeOptions{.async_threads = 16, .blocking_threads = 64};
}

}  // namespace app_lib::commands
