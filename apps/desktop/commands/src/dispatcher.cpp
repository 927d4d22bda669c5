#include "app_lib/commands/dispatcher.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app_lib/commands/command_table.h"
#include "base/log.h"

namespace app_lib::commands {
namespace {

// One taken call on its way through its binder.
struct Job {
  const CommandRow& row;
  Invocation call;
  Responder responder;
};

// Runs the binder and answers. A command that throws is answered too, with the text the page
// gets for a task that failed; the thrown text goes to standard error only.
void answer(Job& job) {
  auto failed = [&](std::string_view what) -> Answer {
    base::diag("ipc", std::string(job.row.name) + " failed: " + std::string(what));
    std::string text(job.row.name);
    text += job.row.kind == CommandKind::Async ? " blocking task failed" : " failed";
    return base::fail(std::move(text));
  };
  Answer answer = [&]() -> Answer {
    try {
      return job.row.binder(job.call);
    } catch (const std::exception& e) {
      return failed(e.what());
    } catch (...) {
      return failed("unknown exception");
    }
  }();
  if (answer) {
    job.responder.resolve(std::move(answer).value());
  } else {
    job.responder.reject(std::move(answer).error());
  }
}

}  // namespace

PageCallHandler command_dispatcher(AppHandle app, CommandLookup lookup) {
  return [app, lookup](PageCall& call) {
    const CommandRow* row = lookup(call.name);
    if (!row) return false;
    auto job = std::make_shared<Job>(
        Job{*row, Invocation{row->name, std::move(call.body), app}, std::move(call.responder)});
    if (row->kind == CommandKind::Async) {
      // Nothing waits for the task; a runtime that stops before running it drops the job, and
      // its responder then rejects the call.
      app.post([job] { answer(*job); });
    } else {
      answer(*job);
    }
    return true;
  };
}

RuntimeOptions runtime_options() {
  return RuntimeOptions{.async_threads = 16, .blocking_threads = 64};
}

}  // namespace app_lib::commands
