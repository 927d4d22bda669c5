#include "messenger_relay_server/task_pool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/server/faults.h"

namespace messenger_relay_server {

struct TaskPool::Threads {
  explicit Threads(unsigned count) : pool(count) {}
  boost::asio::thread_pool pool;
};

TaskPool::TaskPool(unsigned threads) : threads_(std::make_unique<Threads>(threads)) {}

TaskPool::~TaskPool() {
  threads_->pool.stop();
  threads_->pool.join();
}

void TaskPool::post_task(std::unique_ptr<Task> task) {
  boost::asio::post(threads_->pool, [task = std::move(task)] {
    // A task that throws ends its own request only: its responder, dropped with the task,
    // answers 500.
    try {
      task->run();
    } catch (...) {
      http::server::count_connection_fault();
    }
  });
}

}  // namespace messenger_relay_server
