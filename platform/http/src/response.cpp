#include "http/response.h"

#include <strings.h>

#include "transfer.h"

namespace http {

Transfer::Transfer(std::shared_ptr<const Client::State> client_state, std::unique_ptr<Session> own,
                   Request own_request, std::stop_token own_stop)
    : client(std::move(client_state)),
      session(std::move(own)),
      multi(session->multi),
      easy(session->easy),
      request(std::move(own_request)),
      stop(std::move(own_stop)) {
  wake.emplace(stop, Wake{multi});
}

Transfer::Transfer(std::shared_ptr<const Client::State> client_state, CURLM* batch_multi,
                   CURL* batch_easy, Request own_request, uint64_t body_cap)
    : client(std::move(client_state)),
      multi(batch_multi),
      easy(batch_easy),
      request(std::move(own_request)),
      whole_body_cap(body_cap) {}

Transfer::~Transfer() {
  wake.reset();
  // Removing an unfinished transfer closes its connection; the session itself stays usable.
  if (added) curl_multi_remove_handle(multi, easy);
  curl_slist_free_all(header_list);
  if (session) client->return_session(std::move(session));
}

bool Transfer::stalled() {
  const auto stall = client->options.stall_timeout;
  if (stall.count() <= 0 || request.slow_to_answer) return false;
  curl_off_t ready_at = 0, sent = 0, received = 0;
  long header_bytes = 0;
  curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &ready_at);
  if (ready_at == 0) return false;  // still connecting: the connect time-out's part
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header_bytes);
  const curl_off_t moved = sent + received + header_bytes;
  const auto now = std::chrono::steady_clock::now();
  if (moved != moved_bytes_) {
    moved_bytes_ = moved;
    moved_at_ = now;
    return false;
  }
  return now - moved_at_ >= stall;
}

template <class Ready>
base::Result<void, Error> Transfer::pump(Ready ready) {
  // The stall is measured while this thread waits, not while its reader held the transfer.
  moved_bytes_ = -1;
  while (!ready() && !done) {
    if (stop.stop_requested()) return base::fail(Error::Cancelled);
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return base::fail(Error::Transfer);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        done = true;
        result = message->data.result;
      }
    }
    if (ready() || done) break;
    if (stalled()) return base::fail(Error::Timeout);
    // libcurl shortens the wait to its own next time-out; a stop request wakes it at once.
    if (curl_multi_poll(multi, nullptr, 0, 250, nullptr) != CURLM_OK)
      return base::fail(Error::Transfer);
  }
  return base::ok();
}

base::Result<void, Error> Transfer::pump_until_head() {
  TRY(pump([this] { return head_done; }));
  if (head_done) return base::ok();
  return base::fail(result == CURLE_OK ? Error::Transfer
                                       : error_of(result, client->options.proxy.has_value()));
}

base::Result<void, Error> Transfer::pump_until_chunk() {
  return pump([this] { return pending.has_value(); });
}

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return transfer_->status; }

const std::vector<Header>& Response::headers() const { return transfer_->headers; }

std::vector<std::string_view> Response::header_values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& header : transfer_->headers) {
    if (header.name.size() == name.size() &&
        strncasecmp(header.name.data(), name.data(), name.size()) == 0)
      out.push_back(header.value);
  }
  return out;
}

base::Result<std::optional<base::Bytes>, Error> Response::next_chunk() {
  Transfer& t = *transfer_;
  if (!t.pending && !t.done) TRY(t.pump_until_chunk());
  if (t.pending) {
    base::Bytes chunk = std::move(*t.pending);
    t.pending.reset();
    if (t.paused) {
      t.paused = false;
      // May hand over the next piece at once, into the now empty slot.
      if (curl_easy_pause(t.easy, CURLPAUSE_CONT) != CURLE_OK) {
        t.done = true;
        t.result = CURLE_RECV_ERROR;
      }
    }
    return std::optional<base::Bytes>(std::move(chunk));
  }
  if (t.result != CURLE_OK)
    return base::fail(error_of(t.result, t.client->options.proxy.has_value()));
  return std::optional<base::Bytes>();
}

}  // namespace http
