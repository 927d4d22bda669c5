// A stand-in payment gateway for tests: a loopback HTTP or HTTPS server (a generated
// certificate, whose SPKI digest is the pin) that answers each path from a table and records
// every request with its body. It speaks the real protocol, so the client under test runs its
// real transport. Linked by tests only; the table and the record are guarded by their own
// mutexes, and answers are written on the server's thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/testing/certificates.h"
#include "messenger_gateway_client/spki_pin.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_onchain_pay::testing {

using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::SeenRequest;

// {"network":"<network>","best_height":100}.
std::string pay_server_info_body(std::string_view network = "testnet");

class FakePayGateway {
 public:
  // Plain HTTP on 127.0.0.1.
  FakePayGateway();
  // HTTPS with a freshly generated certificate.
  struct Https {};
  explicit FakePayGateway(Https);

  // The answer to a path; a path without one answers 404. "/server/info" starts as
  // pay_server_info_body().
  void answer(std::string path, FakeAnswer answer);
  void answer_json(std::string path, std::string body) { answer(std::move(path), {.body = body}); }

  std::string base() const { return relay_.base(); }
  // The digest of the certificate's key; HTTPS only.
  messenger_gateway_client::spki_pin::SpkiPin pin() const;
  // A client of this gateway: pinned over HTTPS, plain over HTTP, without a network binding.
  client::PayClient client() const;

  std::vector<SeenRequest> requests() const { return relay_.requests(); }
  // The requests to one path, in order.
  std::vector<SeenRequest> requests_to(std::string_view path) const;

 private:
  FakeAnswer route(const SeenRequest& request) const;

  std::optional<http::testing::TestCertificate> certificate_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeAnswer, std::less<>> answers_;  // guarded by mutex_
  messenger_relay_client::testing::FakeRelay relay_;
};

}  // namespace messenger_onchain_pay::testing
