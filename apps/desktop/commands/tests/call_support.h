// Calls a page-call handler as the shell does and waits for the call's one answer.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app_lib/commands/binding.h"
#include "app_lib/shell/page_call.h"

namespace app_lib::commands::testing {

struct Reply {
  bool handled = false;
  std::shared_future<Responder::Answer> answer;

  // The answer within `timeout`, or nothing.
  std::optional<Responder::Answer> wait(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    if (!handled || answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }
  bool ready() const { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

inline Reply call(const PageCallHandler& handler, std::string name,
                  std::variant<std::string, base::Bytes> body = std::string("{}")) {
  auto promise = std::make_shared<std::promise<Responder::Answer>>();
  Reply reply;
  reply.answer = promise->get_future().share();
  PageCall page_call{std::move(name), std::move(body),
                     Responder([promise](Responder::Answer a) { promise->set_value(std::move(a)); })};
  reply.handled = handler(page_call);
  return reply;
}

// Runs a binder on this thread as the dispatcher runs a synchronous row: its answer as (ok,
// text), or (false, "(no answer)") when it gave none before returning.
inline std::pair<bool, std::string> run_binder(Binder binder, std::string_view name,
                                               Arguments::Body body, const AppHandle& app) {
  std::optional<std::pair<bool, std::string>> got;
  auto responder = std::make_shared<Responder>([&](Responder::Answer answer) {
    if (!got) got.emplace(answer.ok, std::move(answer.text));
  });
  binder(Invocation{name, std::move(body), app, responder});
  std::pair<bool, std::string> answer = got.value_or(std::pair{false, "(no answer)"});
  responder.reset();
  return answer;
}

// The (ok, text) answers of a command that succeeded without a value, and of one refused while the
// account is locked.
inline const std::pair<bool, std::string> kNull{true, "null"};
inline const std::pair<bool, std::string> kLocked{false, "locked"};

}  // namespace app_lib::commands::testing
