// Client::send_all: a batch of transfers on one multi handle, pumped by the calling thread. A
// copy of a group message to each of a hundred members through one relay cost, as a blocking
// transfer per copy on a thread of its own, a thread wake-up and four polls per copy; here one
// poll serves every transfer in flight.
#include <algorithm>
#include <optional>

#include "http/client.h"
#include "transfer.h"

namespace http {
namespace {

// Connections the batch's cache keeps between calls: at least as many as it has transfers in
// flight, or libcurl closes the surplus as the last transfers end.
constexpr long kBatchConnections = 16;

// Whether a failure says the peer gave no answer, rather than a request refused before it went
// or an answer that could not be read.
bool unanswered(Error error) {
  return error != Error::InvalidRequest && error != Error::BadResponse;
}

}  // namespace

Batch::Batch() : multi(curl_multi_init()) {
  if (!multi) base::fatal("libcurl could not allocate a handle");
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kBatchConnections);
}

Batch::~Batch() {
  for (CURL* easy : all_) curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
}

CURL* Batch::take_easy() {
  if (idle_.empty()) {
    CURL* easy = curl_easy_init();
    if (!easy) base::fatal("libcurl could not allocate a handle");
    all_.push_back(easy);
    return easy;
  }
  CURL* easy = idle_.back();
  idle_.pop_back();
  curl_easy_reset(easy);
  return easy;
}

void Batch::return_easy(CURL* easy) { idle_.push_back(easy); }

std::unique_ptr<Batch> Client::State::take_batch() const {
  {
    std::lock_guard lock(mutex_);
    if (!idle_batches_.empty()) {
      auto batch = std::move(idle_batches_.back());
      idle_batches_.pop_back();
      return batch;
    }
  }
  return std::make_unique<Batch>();
}

void Client::State::return_batch(std::unique_ptr<Batch> batch) const {
  std::lock_guard lock(mutex_);
  if (idle_batches_.size() < kMaxIdleBatches) idle_batches_.push_back(std::move(batch));
}

std::vector<base::Result<Response, Error>> Client::send_all(
    std::vector<Request> requests, size_t window, uint64_t body_cap, std::stop_token stop,
    const std::function<void(size_t)>& answered) const {
  std::vector<std::optional<base::Result<Response, Error>>> answers(requests.size());
  struct Running {
    size_t index;
    std::unique_ptr<Transfer> transfer;
  };
  std::vector<Running> running;
  std::unique_ptr<Batch> batch = state_->take_batch();
  std::optional<std::stop_callback<Wake>> wake(std::in_place, stop, Wake{batch->multi});
  size_t next = 0;
  bool silent = false;  // the peer gave some request no answer

  // The transfer has ended, well or not: its handle goes back to the batch, its answer out.
  auto settle = [&](Running& run, std::optional<Error> error) {
    Transfer& transfer = *run.transfer;
    curl_multi_remove_handle(batch->multi, transfer.easy);
    transfer.added = false;
    batch->return_easy(transfer.easy);
    transfer.multi = nullptr;
    transfer.easy = nullptr;
    transfer.done = true;
    if (!error && !transfer.head_done) {
      error = transfer.result == CURLE_OK
                  ? Error::Transfer
                  : error_of(transfer.result, state_->options.proxy.has_value());
    }
    if (error) {
      silent = silent || unanswered(*error);
      answers[run.index].emplace(base::fail(*error));
    } else {
      // A body cut at the cap is all the reader gets, and enough for it to refuse.
      if (transfer.over_cap) transfer.result = CURLE_OK;
      answers[run.index].emplace(Response(std::move(run.transfer)));
      if (answered) answered(run.index);
    }
  };
  auto start = [&](size_t index) {
    Request& request = requests[index];
    if (!sendable(request)) {
      answers[index].emplace(base::fail(Error::InvalidRequest));
      return;
    }
    CURL* easy = batch->take_easy();
    auto transfer =
        std::make_unique<Transfer>(state_, batch->multi, easy, std::move(request), body_cap);
    if (!configure(easy, *state_, *transfer)) {
      batch->return_easy(easy);
      answers[index].emplace(base::fail(Error::InvalidRequest));
      return;
    }
    if (curl_multi_add_handle(batch->multi, easy) != CURLM_OK) {
      batch->return_easy(easy);
      answers[index].emplace(base::fail(Error::Transfer));
      silent = true;
      return;
    }
    transfer->added = true;
    running.push_back({index, std::move(transfer)});
  };

  bool failed = false;  // libcurl itself failed: every unfinished transfer with it
  while (!stop.stop_requested()) {
    while (running.size() < window && next < requests.size() && !silent) start(next++);
    if (running.empty()) break;
    int still = 0;
    if (curl_multi_perform(batch->multi, &still) != CURLM_OK) {
      failed = true;
      break;
    }
    bool ended = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(batch->multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto run = std::find_if(running.begin(), running.end(), [&](const Running& r) {
        return r.transfer->easy == message->easy_handle;
      });
      if (run == running.end()) continue;
      run->transfer->result = message->data.result;
      settle(*run, std::nullopt);
      running.erase(run);
      ended = true;
    }
    for (auto run = running.begin(); run != running.end();) {
      if (!run->transfer->stalled()) {
        ++run;
        continue;
      }
      settle(*run, Error::Timeout);
      run = running.erase(run);
      ended = true;
    }
    // An ended transfer makes room for the next at once.
    if (ended) continue;
    // libcurl shortens the wait to its own next time-out; a stop request wakes it at once.
    if (curl_multi_poll(batch->multi, nullptr, 0, 250, nullptr) != CURLM_OK) {
      failed = true;
      break;
    }
  }
  const Error unfinished = failed ? Error::Transfer : Error::Cancelled;
  for (Running& run : running) settle(run, unfinished);
  std::vector<base::Result<Response, Error>> out;
  out.reserve(answers.size());
  for (auto& answer : answers)
    out.push_back(answer ? std::move(*answer) : base::fail(Error::Cancelled));
  wake.reset();
  state_->return_batch(std::move(batch));
  return out;
}

}  // namespace http
