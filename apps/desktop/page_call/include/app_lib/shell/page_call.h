// A call from the page: a command name, its JSON arguments (or a raw byte body) and the
// responder that answers the page once. Made by the shell on the main thread; the handler
// that takes a call may answer it from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/bytes.h"

namespace app_lib {

// Answers one page call exactly once: with a JSON value on success or an error text on
// failure. Later answers are ignored; a responder dropped without an answer rejects the call
// with "the command ended without an answer", so the page never waits forever.
class Responder {
 public:
  struct Answer {
    bool ok = false;
    std::string text;  // JSON text when ok, else the error text
  };
  using Sink = std::function<void(Answer)>;

  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  void resolve(std::string json);
  void reject(std::string error);
  bool answered() const;

 private:
  void finish(Answer answer);

  struct State;
  std::shared_ptr<State> state_;
};

struct PageCall {
  std::string name;
  std::variant<std::string, base::Bytes> body;  // JSON text of the arguments, or raw bytes
  Responder responder;
};

// The shell's one handler of page calls. It answers whether it knew the command; when it did,
// it has taken the call (its responder answers later, from any thread). For an unknown
// command the shell rejects the call with "Command {name} not found".
using PageCallHandler = std::function<bool(PageCall& call)>;

}  // namespace app_lib
