#include "http/response.h"

#include <strings.h>

#include "transfer.h"

namespace http {

Transfer::Transfer(std::shared_ptr<const Client::State> client_state, std::unique_ptr<Session> own,
                   Request own_request, std::stop_token own_stop)
    : client(std::move(client_state)),
      session(std::move(own)),
      request(std::move(own_request)),
      stop(std::move(own_stop)) {
  wake.emplace(stop, Wake{session->multi});
}

Transfer::~Transfer() {
  wake.reset();
  // Removing an unfinished transfer closes its connection; the session itself stays usable.
  if (added) curl_multi_remove_handle(session->multi, session->easy);
  curl_slist_free_all(header_list);
  client->return_session(std::move(session));
}

template <class Ready>
base::Result<void, Error> Transfer::pump(Ready ready) {
  while (!ready() && !done) {
    if (stop.stop_requested()) return base::fail(Error::Cancelled);
    int running = 0;
    if (curl_multi_perform(session->multi, &running) != CURLM_OK)
      return base::fail(Error::Transfer);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(session->multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        done = true;
        result = message->data.result;
      }
    }
    if (ready() || done) break;
    // libcurl shortens the wait to its own next time-out; a stop request wakes it at once.
    if (curl_multi_poll(session->multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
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
      if (curl_easy_pause(t.session->easy, CURLPAUSE_CONT) != CURLE_OK) {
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
