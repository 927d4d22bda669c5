/*
 * Runs the shell inside the test process, with the page's calls and dialogs answered from scripts.
 * ScriptedCore records each call and picks its reply under one mutex, then answers it, leaves it
 * waiting for release(), or reports it unhandled. ShellDriver builds the shell, waits for the page
 * to load, and turns the asynchronous evaluate() into a blocking eval() by pumping the GTK main
 * loop. Nothing moves in the page's window unless that loop is pumped, so waiting goes through
 * pump_until().
 */
#include "app_lib/shell/testing/shell_driver.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <thread>

#include "app_lib/shell/run.h"

namespace app_lib::testing {

// Appends without replacing: the handler searches from the end, so a newer answer hides the older
// ones.
void ScriptedCore::answer(std::string command, std::string json) {
  std::lock_guard lock(mutex_);
  replies_.push_back({std::move(command), {true, std::move(json)}});
}

void ScriptedCore::refuse(std::string command, std::string error) {
  std::lock_guard lock(mutex_);
  replies_.push_back({std::move(command), {false, std::move(error)}});
}

// Example: with list_chats answered "[]" and a new list set after "send", calls to list_chats give
// "[]" until "send" is called, and the new list from then on. It takes effect once.
void ScriptedCore::answer_after(std::string after, std::string command, std::string json) {
  std::lock_guard lock(mutex_);
  later_.push_back({std::move(after), std::move(command), {true, std::move(json)}});
}

void ScriptedCore::hold(std::string command) {
  std::lock_guard lock(mutex_);
  held_.push_back(std::move(command));
}

// Lets future calls through and answers the waiting ones in the order they came.
void ScriptedCore::release(const std::string& command) {
  std::vector<HeldCall> released;
  {
    std::lock_guard lock(mutex_);
    std::erase(held_, command);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->command != command) {
        ++it;
        continue;
      }
      released.push_back(std::move(*it));
      it = waiting_.erase(it);
    }
  }
  // Answered after the lock is dropped: a responder that leads back into this object would
  // otherwise block on the mutex.
  for (auto& call : released) give(call.reply, call.responder);
}

void ScriptedCore::give(const Reply& reply, Responder& responder) {
  if (reply.ok) {
    responder.resolve(reply.text);
  } else {
    responder.reject(reply.text);
  }
}

std::vector<ScriptedCore::Call> ScriptedCore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// The handler keeps a bare `this`, so the ScriptedCore must outlive the shell that uses it.
// Returning false means the call had no scripted answer.
PageCallHandler ScriptedCore::handler() {
  return [this](PageCall& call) {
    std::optional<Reply> reply;
    {
      std::lock_guard lock(mutex_);
      Call recorded{call.name, {}, {}};
      if (auto* json = std::get_if<std::string>(&call.body)) {
        recorded.args_json = *json;
      } else {
        recorded.bytes = std::get<base::Bytes>(call.body);
      }
      // Recorded before the reply is looked up, so unanswered and held calls appear in calls()
      // too.
      calls_.push_back(std::move(recorded));
      // The last scripted answer for a command wins.
      for (auto it = replies_.rbegin(); it != replies_.rend(); ++it)
        if (it->first == call.name) {
          reply = it->second;
          break;
        }
      // The answers that wait for this call take effect for the calls after it.
      std::erase_if(later_, [&](LaterReply& later) {
        if (later.after != call.name) return false;
        replies_.push_back({std::move(later.command), std::move(later.reply)});
        return true;
      });
      // Only a call with an answer can be held. The reply is fixed now, so answers scripted while
      // it waits do not change it.
      if (reply && std::find(held_.begin(), held_.end(), call.name) != held_.end()) {
        waiting_.push_back({call.name, *reply, std::move(call.responder)});
        return true;
      }
    }
    if (!reply) return false;
    give(*reply, call.responder);
    return true;
  };
}

void ScriptedDialogs::show(const DialogRequest& request, void*,
                           std::function<void(std::string)> done) {
  // Replies before returning, with the next queued answer, or the JSON null when none is queued.
  requests_.push_back(request);
  std::string answer = "null";
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  done(std::move(answer));
}

// Each early return leaves shell_ empty and the reason in error_; eval() then fails with "no
// shell". A page that does not load also sets error_, but keeps the shell.
ShellDriver::ShellDriver(DriverOptions options, std::chrono::milliseconds timeout) {
  // The last argument 0 keeps a value that the environment already has.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    error_ = "no display (run under scripts/headless-session)";
    return;
  }
  auto config = build_shell_config();
  if (!config) {
    error_ = config.error();
    return;
  }
  auto dialogs = std::make_unique<ScriptedDialogs>();
  // The shell takes ownership of the dialogs; this plain pointer is for the test's access and is
  // cleared below if the build fails.
  dialogs_ = dialogs.get();
  auto shell_options = program_shell_options(std::move(config).value(), app_, options.state_root,
                                             std::move(dialogs), std::move(options.commands));
  shell_options.on_asset_request = [served = served_](std::string_view path) {
    served->emplace_back(path);
  };
  auto shell = Shell::build(std::move(shell_options));
  if (!shell) {
    error_ = shell.error();
    dialogs_ = nullptr;
    return;
  }
  shell_ = std::move(shell).value();
  // WebKit's stand-in microphone and camera, so that the page's capture runs without devices.
  g_object_set(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(shell_->web_view())),
               "enable-mock-capture-devices", TRUE, nullptr);
  // The address is checked as well, because the blank document a web view starts with is also
  // 'complete'.
  loaded_ = wait_until(
      "document.readyState === 'complete' && location.href.startsWith('tavrin://localhost/')",
      timeout);
  if (!loaded_) error_ = "the page did not load";
}

ShellDriver::~ShellDriver() {
  shell_.reset();
  // Let the window's destruction and WebKit's clean-up run.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// Main thread only. The condition is tested before the clock, so one already met succeeds even
// with a zero timeout. The iteration does not block, and the 1 ms sleep when nothing was due keeps
// the loop from spinning.
bool ShellDriver::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

base::Result<std::string, std::string> ShellDriver::eval(std::string_view body,
                                                         std::chrono::milliseconds timeout) {
  if (!shell_) return base::fail(std::string("no shell"));
  struct Outcome {
    bool done = false, ok = false;
    std::string text;
  };
  // Shared with the callback, which may still run after a timeout has ended this call and its
  // locals.
  auto outcome = std::make_shared<Outcome>();
  shell_->evaluate(body, [outcome](bool ok, std::string text) {
    *outcome = {true, ok, std::move(text)};
  });
  if (!pump_until([&] { return outcome->done; }, timeout))
    return base::fail(std::string("timed out"));
  if (!outcome->ok) return base::fail(std::move(outcome->text));
  return std::move(outcome->text);
}

}  // namespace app_lib::testing
