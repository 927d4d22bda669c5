// ShellDriver: the program's real shell in the test's own process (run it under
// scripts/headless-session), with the page loaded and driven by evaluating script in it, the
// file dialogs answered from a script and, for answers the program's core gives only in states
// a test cannot easily reach, a scripted core in place of the program's handler. Main thread
// only.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/app_handle.h"
#include "app_lib/shell/file_dialogs.h"
#include "app_lib/shell/page_call.h"
#include "app_lib/shell/shell.h"
#include "app_lib/shell/testing/page_driver.h"
#include "base/result.h"

namespace app_lib::testing {

// Command -> answer; every call recorded with its arguments. Answers from the main thread.
class ScriptedCore {
 public:
  struct Call {
    std::string name;
    std::string args_json;  // empty for a byte body
    base::Bytes bytes;
  };
  void answer(std::string command, std::string json);
  void refuse(std::string command, std::string error);
  // From the first call of `after` on, `command` answers `json`: the core's state changing
  // while the page reads something else.
  void answer_after(std::string after, std::string command, std::string json);
  // The calls of `command` wait unanswered, as a slow core leaves them, until release(command)
  // answers them as scripted (and every later one at once): what the page shows meanwhile can
  // be read.
  void hold(std::string command);
  void release(const std::string& command);
  std::vector<Call> calls() const;
  PageCallHandler handler();

 private:
  struct Reply {
    bool ok;
    std::string text;
  };
  struct LaterReply {
    std::string after;
    std::string command;
    Reply reply;
  };
  struct HeldCall {
    std::string command;
    Reply reply;
    Responder responder;
  };
  static void give(const Reply& reply, Responder& responder);

  mutable std::mutex mutex_;  // guards replies_, later_, calls_, held_ and waiting_
  std::vector<std::pair<std::string, Reply>> replies_;
  std::vector<LaterReply> later_;
  std::vector<Call> calls_;
  std::vector<std::string> held_;
  std::vector<HeldCall> waiting_;
};

// Answers each dialog with the next scripted answer (JSON), null when none is left.
class ScriptedDialogs : public FileDialogs {
 public:
  void queue(std::string answer_json) { answers_.push_back(std::move(answer_json)); }
  const std::vector<DialogRequest>& requests() const { return requests_; }
  void show(const DialogRequest& request, void* parent,
            std::function<void(std::string)> done) override;

 private:
  std::deque<std::string> answers_;
  std::vector<DialogRequest> requests_;
};

struct DriverOptions {
  std::filesystem::path state_root;
  PageCallHandler commands;  // empty: the program's own handler
};

class ShellDriver : public PageDriver {
 public:
  // Builds the shell and waits until the page has loaded; check started(). The limits are
  // generous because a machine running every test at once is slow; each wait ends as soon as
  // what it waits for is there.
  explicit ShellDriver(DriverOptions options, std::chrono::milliseconds timeout = 60s);
  ~ShellDriver();

  bool started() const { return shell_ != nullptr && loaded_; }
  const std::string& start_error() const { return error_; }
  Shell& shell() { return *shell_; }
  const AppHandle& app() const { return app_; }
  ScriptedDialogs& dialogs() { return *dialogs_; }
  // The paths the page asked the shell's scheme handler for, in order.
  const std::vector<std::string>& served_paths() const { return *served_; }

  base::Result<std::string, std::string> eval(std::string_view body,
                                              std::chrono::milliseconds timeout = 20s) override;
  // Runs the main loop until `done` answers true or the time is up.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 protected:
  void pause(std::chrono::milliseconds time) override {
    pump_until([] { return false; }, time);
  }

 private:
  AppHandle app_ = AppHandle::headless();
  std::unique_ptr<Shell> shell_;
  ScriptedDialogs* dialogs_ = nullptr;  // owned by the shell
  std::shared_ptr<std::vector<std::string>> served_ = std::make_shared<std::vector<std::string>>();
  bool loaded_ = false;
  std::string error_;
};

}  // namespace app_lib::testing
