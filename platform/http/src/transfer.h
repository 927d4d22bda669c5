// Internals shared by Client and Response: the client's settings with its pool of idle libcurl
// handles, and one transfer in flight. The pool is guarded by its own mutex; a Transfer is
// used by one thread at a time.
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

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

struct Client::State {
  ClientOptions options;
  std::vector<std::unique_ptr<X509, X509Free>> extra_roots;

  std::unique_ptr<Session> take_session() const;
  void return_session(std::unique_ptr<Session> session) const;

 private:
  // As many as the messaging core has requests in flight to one relay (a group send's copies),
  // so that each of them finds an open connection.
  static constexpr size_t kMaxIdle = 8;
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<Session>> idle_;  // guarded by mutex_
};

struct Wake {
  CURLM* multi;
  void operator()() const { curl_multi_wakeup(multi); }
};

struct Transfer {
  Transfer(std::shared_ptr<const Client::State> client, std::unique_ptr<Session> session,
           Request request, std::stop_token stop);
  ~Transfer();

  // Runs libcurl until the head is complete, a body piece waits, or the transfer ended.
  base::Result<void, Error> pump_until_head();
  base::Result<void, Error> pump_until_chunk();

  std::shared_ptr<const Client::State> client;
  std::unique_ptr<Session> session;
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

 private:
  // Whether the transfer, ready to move bytes since it connected, has moved none for the
  // client's stall time-out while this thread waited for it.
  bool stalled();

  curl_off_t moved_bytes_ = -1;  // bytes sent and received when last counted
  std::chrono::steady_clock::time_point moved_at_{};

  template <class Ready>
  base::Result<void, Error> pump(Ready ready);
};

Error error_of(CURLcode code, bool via_proxy);

}  // namespace http
