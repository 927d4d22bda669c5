// A stand-in chain gateway for tests: a loopback HTTP or HTTPS server (a generated certificate,
// whose SPKI digest is the pin) that answers each path from a table, records every request,
// and can send chosen headers, exact bytes, chunked bodies and bodies that stall. It speaks
// the real protocol, so the client under test runs its real transport. Its profile tables
// carry made-up genesis values. Linked by tests only; the table and the record are guarded by
// their own mutexes, and answers are written on the server's thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/testing/certificates.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/spki_pin.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_gateway_client::testing {

using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::SeenRequest;

// The test network's chain and the retired one, in display hex.
extern const NetworkProfile kAcceptedProfile;
extern const NetworkProfile kRetiredProfile;
// The desktop program's table and the relay server's, built from the two profiles.
const ChainProfiles& desktop_profiles();
const ChainProfiles& relay_server_profiles();

// {"network":"testnet","genesis_hash":<accepted>,"best_height":100}.
std::string server_info_body(std::string_view network = "testnet",
                             std::optional<std::string> genesis = kAcceptedProfile.genesis_hex);

// The hex with its letters upper-cased, as a gateway may write it.
std::string upper_hex(std::string hex);

// A 200 answer whose body travels in the given chunks.
FakeAnswer chunked_answer(const std::vector<std::string>& chunks);
// A 200 answer announcing `announced` bytes that sends `sent` and then stalls.
FakeAnswer stalled_answer(size_t announced, std::string sent);

class FakeGateway {
 public:
  // Plain HTTP on 127.0.0.1.
  FakeGateway();
  // HTTPS with this certificate.
  explicit FakeGateway(http::testing::TestCertificate certificate);

  // The answer to a path (query included); a path without one answers 404. "/server/info"
  // starts as server_info_body().
  void answer(std::string path, FakeAnswer answer);
  void answer_json(std::string path, std::string body) { answer(std::move(path), {.body = body}); }
  // The answer to a path made from the request, as a node that answers what it was sent; it
  // replaces a fixed answer of the same path. Called on the server's thread.
  using Compute = std::function<FakeAnswer(const SeenRequest&)>;
  void answer_with(std::string path, Compute compute);

  std::string base() const { return relay_.base(); }
  // The digest of the certificate's key; HTTPS only.
  spki_pin::SpkiPin pin() const;
  // A client of this gateway built by for_gateway (pinned over HTTPS), judged by the desktop
  // table, with the given transport.
  GatewayClient client(TransportConfig transport = {}) const;

  std::vector<SeenRequest> requests() const { return relay_.requests(); }
  std::vector<std::string> paths() const;
  int accepted() const { return relay_.accepted(); }
  // Called on the server's thread with each request before it is answered (outside the
  // table's lock, so it may take the test's own locks).
  void observe(std::function<void(const SeenRequest&)> observer);
  // See FakeRelay::stop_at_request.
  void stop_at_request(size_t n, std::function<void()> raise_stop) {
    relay_.stop_at_request(n, std::move(raise_stop));
  }

 private:
  FakeAnswer route(const SeenRequest& request) const;

  std::optional<http::testing::TestCertificate> certificate_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeAnswer> answers_;  // guarded by mutex_
  std::function<void(const SeenRequest&)> observer_;  // guarded by mutex_
  std::map<std::string, Compute> computed_;    // guarded by mutex_
  messenger_relay_client::testing::FakeRelay relay_;
};

}  // namespace messenger_gateway_client::testing
