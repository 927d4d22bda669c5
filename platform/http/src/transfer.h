// Internals shared by Client and Response: the client's settings with its pools of idle libcurl
// handles, and one transfer in flight. The pools are guarded by their own mutex; a Transfer and
// a Batch are used by one thread at a time.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "http/client.h"

namespace http {

// One multi handle with its one easy handle. The multi handle owns the connection cache, so
// reusing a session reuses its connections; sessions never move between clients.
struct Session {
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// One multi handle with its easy handles, for a batch of transfers run together from one
// thread (Client::send_all). The multi handle owns the connection cache, which keeps as many
// connections as the batch had transfers in flight.
struct Batch {
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // An easy handle of the batch's, reset, for the next transfer.
  CURL* take_easy();
  void return_easy(CURL* easy);

  CURLM* multi = nullptr;

 private:
  std::vector<CURL*> all_;   // every easy handle the batch made, cleaned up with it
  std::vector<CURL*> idle_;  // those not in a transfer
};

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

struct Client::State {
  ClientOptions options;
  std::vector<std::unique_ptr<X509, X509Free>> extra_roots;

  std::unique_ptr<Session> take_session() const;
  void return_session(std::unique_ptr<Session> session) const;
  std::unique_ptr<Batch> take_batch() const;
  void return_batch(std::unique_ptr<Batch> batch) const;

 private:
  // As many as the messaging core has requests in flight to one relay (a group send's copies),
  // so that each of them finds an open connection.
  static constexpr size_t kMaxIdle = 8;
  // Batches run at once through one client (a send to one relay from each of a few threads).
  static constexpr size_t kMaxIdleBatches = 2;
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<Session>> idle_;        // guarded by mutex_
  mutable std::vector<std::unique_ptr<Batch>> idle_batches_;  // guarded by mutex_
};

struct Wake {
  CURLM* multi;
  void operator()() const { curl_multi_wakeup(multi); }
};

struct Transfer {
  // A transfer on a session of its own, pumped by the thread that reads its answer.
  Transfer(std::shared_ptr<const Client::State> client, std::unique_ptr<Session> session,
           Request request, std::stop_token stop);
  // A transfer of a batch on one of its easy handles, pumped by the batch, which keeps its
  // whole body: at most `body_cap` + 1 bytes, a longer body ending the transfer there.
  Transfer(std::shared_ptr<const Client::State> client, CURLM* multi, CURL* easy, Request request,
           uint64_t body_cap);
  ~Transfer();

  // Runs libcurl until the head is complete, a body piece waits, or the transfer ended.
  base::Result<void, Error> pump_until_head();
  base::Result<void, Error> pump_until_chunk();

  std::shared_ptr<const Client::State> client;
  std::unique_ptr<Session> session;  // none for a transfer of a batch
  CURLM* multi = nullptr;            // null once a batch's transfer has ended and let go of them
  CURL* easy = nullptr;
  Request request;
  curl_slist* header_list = nullptr;
  std::stop_token stop;
  std::optional<std::stop_callback<Wake>> wake;

  int status = 0;
  std::vector<Header> headers;
  bool head_done = false;
  std::optional<base::Bytes> pending;
  bool paused = false;
  bool added = false;  // the easy handle is in the multi handle
  bool done = false;
  CURLcode result = CURLE_OK;
  std::optional<uint64_t> whole_body_cap;  // a batch's transfer: the body kept whole
  bool over_cap = false;                   // its body went on past the cap

  // Whether the transfer, ready to move bytes since it connected, has moved none for the
  // client's stall time-out while its thread waited for it.
  bool stalled();

 private:
  curl_off_t moved_bytes_ = -1;  // bytes sent and received when last counted
  std::chrono::steady_clock::time_point moved_at_{};

  template <class Ready>
  base::Result<void, Error> pump(Ready ready);
};

Error error_of(CURLcode code, bool via_proxy);

// Whether the method, URL and headers may be sent as they are.
bool sendable(const Request& request);
// Sets the client's options and the transfer's request on a fresh or reset easy handle.
bool configure(CURL* easy, const Client::State& state, Transfer& transfer);

}  // namespace http
