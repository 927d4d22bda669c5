/*
 * Serves canned answers to a pay client over loopback. Each request reaches route on the server's
 * thread, which looks up its path in answers_; answer fills that table under the same mutex_. Both
 * constructors start the relay and then add the "/server/info" answer. client builds a pay client
 * to suit the way the gateway was started, and requests_to filters the relay's own record.
 */
#include "messenger_onchain_pay/testing/fake_pay_gateway.h"

#include "base/result.h"
#include "messenger_gateway_client/gateway_client.h"

namespace messenger_onchain_pay::testing {

// network is pasted in without JSON escaping, so it must hold no quotes or backslashes.
std::string pay_server_info_body(std::string_view network) {
  return "{\"network\":\"" + std::string(network) + "\",\"best_height\":100}";
}

// relay_ is declared last, so mutex_ and answers_ exist before the server can call route and are
// destroyed after it.
FakePayGateway::FakePayGateway()
    : relay_([this](const SeenRequest& request) { return route(request); }) {
  answer_json("/server/info", pay_server_info_body());
}

// certificate_ is declared before relay_, so it is already set when it is dereferenced for the TLS
// identity.
FakePayGateway::FakePayGateway(Https)
    : certificate_(http::testing::TestCertificate::make({.common_name = "pay.test"})),
      relay_([this](const SeenRequest& request) { return route(request); },
             http::testing::TlsIdentity{.certificate = *certificate_}) {
  answer_json("/server/info", pay_server_info_body());
}

void FakePayGateway::answer(std::string path, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  // Assignment replaces an earlier answer, so a test can change what a path returns between
  // requests.
  answers_[std::move(path)] = std::move(answer);
}

messenger_gateway_client::spki_pin::SpkiPin FakePayGateway::pin() const {
  if (!certificate_) base::fatal("fake pay gateway: a plain gateway has no pin");
  return messenger_gateway_client::spki_pin::SpkiPin(
      http::testing::sha256(certificate_->spki_der()));
}

client::PayClient FakePayGateway::client() const {
  if (!certificate_) return MUST(client::PayClient::create(base(), std::nullopt, false, 15));
  auto pinned = MUST(messenger_gateway_client::pinned_http_client_for(pin(), {}));
  return MUST(client::PayClient::with_pinned_http(base(), std::move(pinned)));
}

std::vector<SeenRequest> FakePayGateway::requests_to(std::string_view path) const {
  std::vector<SeenRequest> out;
  // requests() returns a copy, so moving matches out of it leaves the relay's record as it was.
  for (auto& request : requests())
    if (request.path == path) out.push_back(std::move(request));
  return out;
}

FakeAnswer FakePayGateway::route(const SeenRequest& request) const {
  std::lock_guard lock(mutex_);
  auto found = answers_.find(request.path);
  if (found == answers_.end()) return {.status = 404};
  return found->second;
}

}  // namespace messenger_onchain_pay::testing
