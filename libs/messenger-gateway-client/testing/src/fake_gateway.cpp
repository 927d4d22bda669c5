/*
 * Answers a test's HTTP requests from two tables keyed by path, one of fixed answers and one of
 * functions. The server calls route on its own thread while the test may be changing the tables,
 * so both sides take mutex_. A path is held in one table at a time, because setting it in one
 * erases it from the other.
 */
#include "messenger_gateway_client/testing/fake_gateway.h"

#include <cctype>

#include "base/result.h"

namespace messenger_gateway_client::testing {

const NetworkProfile kAcceptedProfile{
    "testnet-0.3.0-closed", "00000a3c6f1e2d4b5a69788796a5b4c3d2e1f00112233445566778899aabbccd"};
const NetworkProfile kRetiredProfile{
    "testnet-0.2.0", "000007f1e2d3c4b5a69788796a5b4c3d2e1f0ffeeddccbbaa998877665544332"};

const ChainProfiles& desktop_profiles() {
  static const ChainProfiles table = ChainProfiles::desktop(kAcceptedProfile, kRetiredProfile);
  return table;
}

const ChainProfiles& relay_server_profiles() {
  static const ChainProfiles table = ChainProfiles::relay_server(kRetiredProfile);
  return table;
}

// Without a genesis the key is left out altogether, rather than written as null.
std::string server_info_body(std::string_view network, std::optional<std::string> genesis) {
  std::string body = "{\"network\":\"" + std::string(network) + "\"";
  if (genesis) body += ",\"genesis_hash\":\"" + *genesis + "\"";
  return body + ",\"best_height\":100}";
}

std::string upper_hex(std::string hex) {
  // toupper is undefined for negative values other than EOF, hence the cast.
  for (auto& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

FakeAnswer chunked_answer(const std::vector<std::string>& chunks) {
  char size[32];
  std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (const auto& chunk : chunks) {
    // Chunk sizes travel in hex, so 26 bytes are announced as "1a". An empty chunk would be
    // written as size 0, which ends the body early.
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    raw += size + chunk + "\r\n";
  }
  return {.raw = raw + "0\r\n\r\n"};
}

// The client keeps waiting only if `sent` is shorter than `announced`.
FakeAnswer stalled_answer(size_t announced, std::string sent) {
  return {.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) +
                 "\r\nConnection: close\r\n\r\n" + sent,
          .hold_open = true};
}

FakeGateway::FakeGateway() : relay_([this](const SeenRequest& request) { return route(request); }) {
  answer_json("/server/info", server_info_body());
}

// certificate_ is declared before relay_, so it takes its copy before the argument is moved into
// the TLS identity. relay_ comes last of all, so the mutex and tables that route uses exist before
// it and outlive it.
FakeGateway::FakeGateway(http::testing::TestCertificate certificate)
    : certificate_(certificate),
      relay_([this](const SeenRequest& request) { return route(request); },
             http::testing::TlsIdentity{.certificate = std::move(certificate)}) {
  answer_json("/server/info", server_info_body());
}

void FakeGateway::answer(std::string path, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  // Must come before the path is moved from. A function left here would win over the new fixed
  // answer in route.
  computed_.erase(path);
  answers_[std::move(path)] = std::move(answer);
}

void FakeGateway::answer_with(std::string path, Compute compute) {
  std::lock_guard lock(mutex_);
  answers_.erase(path);
  computed_[std::move(path)] = std::move(compute);
}

spki_pin::SpkiPin FakeGateway::pin() const {
  if (!certificate_) base::fatal("fake gateway: a plain gateway has no pin");
  return spki_pin::SpkiPin(http::testing::sha256(certificate_->spki_der()));
}

GatewayClient FakeGateway::client(TransportConfig transport) const {
  // Stays empty over plain HTTP, where calling pin() would be fatal.
  std::optional<spki_pin::SpkiPin> pinned;
  if (certificate_) pinned = pin();
  GatewayClient client = MUST(GatewayClient::for_gateway(base(), transport, pinned));
  client.with_profiles(desktop_profiles());
  return client;
}

std::vector<std::string> FakeGateway::paths() const {
  std::vector<std::string> out;
  for (const auto& request : requests()) out.push_back(request.path);
  return out;
}

void FakeGateway::observe(std::function<void(const SeenRequest&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

FakeAnswer FakeGateway::route(const SeenRequest& request) const {
  std::function<void(const SeenRequest&)> observer;
  Compute compute;
  FakeAnswer answer{.status = 404};
  {
    // Only copies are taken under the lock. The observer and the function run after it is
    // released, so they may call answer() without deadlocking on mutex_.
    std::lock_guard lock(mutex_);
    observer = observer_;
    if (auto computed = computed_.find(request.path); computed != computed_.end())
      compute = computed->second;
    if (auto found = answers_.find(request.path); found != answers_.end()) answer = found->second;
  }
  // The answer is already chosen here, so a table change made by the observer takes effect from
  // the next request.
  if (observer) observer(request);
  if (compute) return compute(request);
  return answer;
}

}  // namespace messenger_gateway_client::testing
