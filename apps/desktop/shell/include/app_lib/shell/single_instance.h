// One program per state root. The first start holds an exclusive lock on "instance.lock" in the
// state root for its whole life and listens on "instance.sock" beside it; a later start on the
// same state root finds the lock held, asks the holder to bring its window forward (also when
// the panic lock hid it, and with the tray or without one) and ends; one that comes while the
// holder is ending, its window closed, waits until the lock is free. The kernel drops the lock
// with the process that held it, so a program that died leaves nothing that stops the next
// start: the socket it left is replaced. Another state root is another lock: two programs on
// two state roots run side by side in one session. The lock is independent of the desktop's
// application id and of the session bus.
// Claimed on the main thread before the window exists; served on the main thread's GLib loop.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "app_lib/instance_lock.h"
#include "base/result.h"

namespace app_lib {

inline constexpr std::string_view kInstanceSocketName = "instance.sock";

class SingleInstance {
 public:
  // Another program holds the state root and has been asked for its window.
  struct HandedOver {};
  using Claim = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // Claims `state_root`, an existing directory: the instance when this process is the first;
  // HandedOver once the holder has answered the request for its window; an error when the lock
  // file cannot be made or the holder did not answer within `answer_limit`.
  static base::Result<Claim, std::string> claim(
      const std::filesystem::path& state_root,
      std::chrono::milliseconds answer_limit = std::chrono::seconds(15));

  // Stops serving and removes the socket; the lock goes with the process.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // From now on calls `bring_forward` on the main loop for every later start.
  void serve(std::function<void()> bring_forward);
  // The window has closed and the program is ending: the socket goes, so that no later start is
  // handed over to a window that is gone, and the lock stays until the process ends, so that a
  // later start waits (claim's retries) until this program has ended its session rather than
  // open the same profiles beside it.
  void stop_serving();

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib
