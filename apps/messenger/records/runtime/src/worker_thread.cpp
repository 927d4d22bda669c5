#include "messenger_app/runtime/worker_thread.h"

#include <cstdio>
#include <exception>
#include <string>

namespace messenger_app::runtime {

namespace {

// What the new thread takes over.
struct Start {
  std::string name;
  std::function<void(std::stop_token)> body;
  std::stop_source stop;
};

void* run_start(void* raw) {
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  pthread_setname_np(pthread_self(), start->name.c_str());
  // An exception leaving a thread would end the program; the body owns its failures, so one
  // that escapes ends only this thread, with a line saying so.
  try {
    start->body(start->stop.get_token());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[worker] %s ended by an exception: %s\n", start->name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "[worker] %s ended by an exception\n", start->name.c_str());
  }
  return nullptr;
}

}  // namespace

std::optional<WorkerThread> WorkerThread::spawn(std::string_view name, size_t stack_bytes,
                                                std::function<void(std::stop_token)> body) {
  auto start = std::make_unique<Start>();
  start->name = std::string(name.substr(0, 15));
  start->body = std::move(body);
  std::stop_source stop = start->stop;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t handle{};
  bool started = sized && pthread_create(&handle, &attr, run_start, start.get()) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::nullopt;
  start.release();  // the thread owns it now
  return WorkerThread(handle, std::move(stop));
}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : handle_(other.handle_), stop_(std::move(other.stop_)), joinable_(other.joinable_) {
  other.joinable_ = false;
}

void WorkerThread::join() {
  if (!joinable_) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

WorkerThread::~WorkerThread() {
  if (!joinable_) return;
  stop_.request_stop();
  join();
}

}  // namespace messenger_app::runtime
