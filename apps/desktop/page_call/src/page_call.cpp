#include "app_lib/shell/page_call.h"

#include <mutex>
#include <utility>

#include "app_lib/shell/lite_guard.h"

namespace app_lib {

struct Responder::State {
  std::mutex mutex;  // guards sink; answers may come from any thread
  Sink sink;         // empty once answered
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

Responder::~Responder() {
  if (!answered()) reject("the command ended without an answer");
}

void Responder::finish(Answer answer) {
  if (!state_) return;
  Sink sink;
  {
    std::lock_guard lock(state_->mutex);
    sink = std::exchange(state_->sink, nullptr);
  }
  if (sink) sink(std::move(answer));
}

void Responder::resolve(std::string json) { finish({true, std::move(json)}); }

void Responder::reject(std::string error) { finish({false, std::move(error)}); }

bool Responder::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->sink;
}

}  // namespace app_lib

namespace app_lib::lite {

PageCallHandler guard(PageCallHandler dispatcher) {
  return [dispatcher = std::move(dispatcher)](PageCall& call) { return dispatcher(call); };
}

}  // namespace app_lib::lite
