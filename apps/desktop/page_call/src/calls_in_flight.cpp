#include "app_lib/shell/calls_in_flight.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace app_lib {

struct CallsInFlight::Count {
  // One counted call, from the moment it is taken until the sink that answers it is gone: a
  // responder lets go of its sink right after the one answer it delivers.
  class Taken {
   public:
    explicit Taken(std::shared_ptr<Count> count) : count_(std::move(count)) {
      std::lock_guard lock(count_->mutex);
      ++count_->unanswered;
    }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;
    ~Taken() {
      std::lock_guard lock(count_->mutex);
      --count_->unanswered;
      count_->answered.notify_all();
    }

   private:
    std::shared_ptr<Count> count_;
  };

  std::mutex mutex;
  std::condition_variable answered;
  size_t unanswered = 0;  // guarded by mutex
};

CallsInFlight::CallsInFlight() : count_(std::make_shared<Count>()) {}

PageCallHandler CallsInFlight::counting(PageCallHandler handler) const {
  if (!handler) return {};
  return [count = count_, handler = std::move(handler)](PageCall& call) {
    auto inner = std::make_shared<Responder>(std::move(call.responder));
    call.responder =
        Responder([inner, taken = std::make_shared<Count::Taken>(count)](Responder::Answer answer) {
          if (answer.ok) {
            inner->resolve(std::move(answer.text));
          } else {
            inner->reject(std::move(answer.text));
          }
        });
    return handler(call);
  };
}

bool CallsInFlight::wait_until_answered(std::chrono::milliseconds limit) const {
  std::unique_lock lock(count_->mutex);
  return count_->answered.wait_for(lock, limit, [&] { return count_->unanswered == 0; });
}

}  // namespace app_lib
