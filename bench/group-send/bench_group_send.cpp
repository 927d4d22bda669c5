// One group message to 3, 30 and 100 members (each a contact with one device and its envelope
// key, on a real SQLCipher profile), every copy through one relay that answers each request
// 20 ms after it came, as a relay across a network does: the wall time of a send (p50 of several)
// against the serial figure of one answer per member in a row (members × 20 ms), and the
// sender's CPU time per member. The relay is a stand-in on the project's HTTP server in a child
// process, so that the CPU counted is the sender's alone; it answers the receipt-carrying enqueue
// with a receipt that no relay key of the group's single-relay form can prove.
// Then the sender's CPU time per member against real relays on loopback, each its own process:
// one relay serving every member, and every member's swarm of five relays, whose signed
// receipts the sender checks against the swarm's relay keys.
//
//   bench_group_send
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/group_traffic/group_messages.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_relays.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/held_relay.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/groups.h"
#include "relay_process.h"
#include "relay_receipts/storage_receipt.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace groups = messenger_app::groups;
namespace routing = messenger_app::swarm_routing;
namespace t = messenger_app::testing;

constexpr auto kAnswerDelay = std::chrono::milliseconds(20);
constexpr std::string_view kGroup = "g-bench";
constexpr std::string_view kMe = "mb-me";
constexpr size_t kMemberCounts[] = {3, 30, 100};
constexpr int kSends = 7;
constexpr size_t kRealMemberCounts[] = {30, 100};
constexpr size_t kSwarmRelays = 5;

std::string v2_answer() {
  relay_receipts::EnqueueResponseV2 answer;
  answer.envelope_id = "x";
  answer.receipt.relay_pubkey = base::Bytes(32, 0x11);
  answer.receipt.envelope_id = "x";
  answer.receipt.mailbox_id = "x";
  answer.receipt.nonce_blake3 = base::Bytes(32, 0x22);
  answer.receipt.stored_at = 1;
  answer.receipt.expires_at = 2;
  answer.receipt.sig = base::Bytes(64, 0x33);
  return wire_json::to_json(answer);
}

// The stand-in relay, in this (child) process until it is killed; its port goes out on `fd`.
[[noreturn]] void serve_held(int fd) {
  t::HeldRelay relay(kAnswerDelay,
                     {{"POST", "/v1/mailbox/enqueue_v2", 200, v2_answer()},
                      {"GET", "/v1/relay/info", 200, R"({"message_ttl_secs":86400})"}});
  const std::string base = relay.base();
  const uint16_t port = uint16_t(std::stoi(base.substr(base.rfind(':') + 1)));
  if (::write(fd, &port, sizeof port) != sizeof port) _exit(1);
  for (;;) ::pause();
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// A profile whose group holds `members` contacts of one device each, and this device.
class GroupProfile {
 public:
  explicit GroupProfile(size_t members) : members_(members) {
    auto& db = me_.db();
    MUST(messenger_store::create_group(db, kGroup, "bench", "me", 1));
    MUST(messenger_store::add_group_member(db, kGroup, "me", kMe, "owner"));
    for (size_t m = 0; m < members; ++m) {
      const std::string id = "member-" + std::to_string(m);
      const std::string mailbox = "mb-" + id;
      t::PeerDevice device;
      me_.contact(id, "Trusted", wire_json::to_json(device.identity.public_key()));
      me_.blob(groups::keys::contact_mailbox(id), mailbox);
      MUST(messenger_app::messaging::put_peer_wrap_key(db, id, device.wrap.public_key()));
      MUST(messenger_store::add_group_member(db, kGroup, id, mailbox, "member"));
    }
    MUST(groups::v2::ensure_my_send_chain(db, kGroup, kMe));
    // Every member has the chain already, as between the rekeys of a group in use.
    me_.blob(groups::keys::rekey_pending(kGroup), "0");
  }

  messenger_store::EncryptedDb& db() { return me_.db(); }

  // One message; false unless a relay took some copy (`every`: every copy).
  bool send(const groups::MemberRelays& relays, int n, bool every = false) {
    using messenger_app::messaging::ChatStatus;
    auto status = groups::group_send_swarm(
        me_.db(), relays, me_.history_key(), kGroup, kMe,
        "m-" + std::to_string(members_) + "-" + std::to_string(n), "сообщение группе");
    if (!status) {
      std::fprintf(stderr, "send: %s\n", messenger_app::messaging::debug(status.error()).c_str());
      return false;
    }
    if (every && *status != ChatStatus::AcceptedByRelay && *status != ChatStatus::Degraded) {
      std::fprintf(stderr, "send: %s\n",
                   std::string(messenger_app::messaging::name(*status)).c_str());
      return false;
    }
    return *status != ChatStatus::Failed;
  }

 private:
  size_t members_;
  t::SenderProfile me_;
};

// The sender's CPU time per member over `kSends` sends after a first one; nothing when a send
// failed.
std::optional<double> cpu_per_member(GroupProfile& profile, const groups::MemberRelays& relays,
                                     size_t members) {
  if (!profile.send(relays, -1, true)) return std::nullopt;
  const double before = cpu_seconds();
  for (int n = 0; n < kSends; ++n) {
    if (!profile.send(relays, n, true)) return std::nullopt;
  }
  return (cpu_seconds() - before) / double(kSends * members);
}

// Every member's mailbox on the relay, as its owner's first publication leaves it (a
// placeholder bundle): a relay takes envelopes only for a mailbox it holds.
bool register_members(const messenger_relay_client::RelayClient& relay, size_t members) {
  for (size_t m = 0; m < members; ++m) {
    messenger_relay_protocol::PublishPrekeysRequest publish;
    publish.bundle.mailbox = "mb-member-" + std::to_string(m);
    publish.bundle.bundle_version = 1;
    publish.bundle.generation = 1;
    publish.bundle.signed_prekey_blob = {1, 2, 3};
    publish.bundle.signed_prekey_sig = {4, 5};
    publish.owner_token = base::to_bytes("owner of " + publish.bundle.mailbox);
    if (!relay.publish_prekeys(publish)) return false;
  }
  return true;
}

// The same sends against real relays: one that serves every member, then a swarm of five that
// holds every member's mailbox.
int against_real_relays() {
  routing::testing::accepted_test_chain();
  auto relays = e2e::start_plain_relays(kSwarmRelays);
  if (!relays) {
    std::fprintf(stderr, "a relay did not start\n");
    return 1;
  }
  // The swarm names each relay under its own key, so that its receipts prove the copies.
  std::vector<routing::testing::RelayEndpoint> entries;
  for (const auto& relay : *relays) {
    const auto client = MUST(messenger_relay_client::RelayClient::with_transport(relay.base, {}));
    if (!register_members(client, *std::max_element(std::begin(kRealMemberCounts),
                                                    std::end(kRealMemberCounts)))) {
      std::fprintf(stderr, "%s refused a mailbox\n", relay.base.c_str());
      return 1;
    }
    auto entry = routing::testing::endpoint("relay" + std::to_string(entries.size()), relay.base);
    entry.relay_pubkey = MUST(base::from_hex(*MUST(client.relay_info()).relay_pubkey));
    entries.push_back(std::move(entry));
  }
  const auto chain_swarm = routing::testing::fresh_chain_swarm(entries);
  const auto single =
      MUST(messenger_relay_client::RelayClient::with_transport(relays->front().base, {}));
  const messenger_relay_client::TransportConfig transport;
  std::printf("real relays on loopback, sender's CPU per member over %d sends\n", kSends);
  for (size_t members : kRealMemberCounts) {
    GroupProfile one(members);
    const auto via_one = cpu_per_member(one, groups::MemberRelays::single(single), members);
    GroupProfile swarm(members);
    std::optional<double> via_swarm;
    if (routing::store_chain_swarm(swarm.db(), chain_swarm))
      via_swarm = cpu_per_member(swarm, groups::MemberRelays::swarm(transport), members);
    if (!via_one || !via_swarm) {
      std::fprintf(stderr, "a send to %zu members failed\n", members);
      return 1;
    }
    std::printf(
        "%3zu members: CPU %6.0f us per member through one relay, %6.0f us through a "
        "swarm of %zu\n",
        members, 1e6 * *via_one, 1e6 * *via_swarm, kSwarmRelays);
  }
  return 0;
}

}  // namespace

int main() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  const pid_t relay = ::fork();
  if (relay == 0) {
    ::close(pipe_fds[0]);
    serve_held(pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  uint16_t port = 0;
  if (::read(pipe_fds[0], &port, sizeof port) != sizeof port) return 1;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const auto client = MUST(messenger_relay_client::RelayClient::with_transport(base, {}));
  const auto relays = groups::MemberRelays::single(client);

  int status = 0;
  std::printf("one relay answering each request after %lld ms; p50 of %d sends each\n",
              static_cast<long long>(kAnswerDelay.count()), kSends);
  for (size_t members : kMemberCounts) {
    GroupProfile profile(members);
    if (!profile.send(relays, -1)) {  // the first: the chain, the caches, the connections
      std::fprintf(stderr, "the first send to %zu members failed\n", members);
      status = 1;
      break;
    }
    std::vector<double> walls;
    const double cpu_before = cpu_seconds();
    for (int n = 0; n < kSends; ++n) {
      auto started = Clock::now();
      if (!profile.send(relays, n)) status = 1;
      walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    const double cpu_per_member = (cpu_seconds() - cpu_before) / double(kSends * members);
    std::sort(walls.begin(), walls.end());
    const double serial = double(members) * double(kAnswerDelay.count());
    std::printf(
        "%3zu members: wall p50 %7.1f ms = %.2fx of the serial %6.0f ms (goal at most 0.25x at "
        "100), CPU %6.0f us per member\n",
        members, walls[walls.size() / 2], walls[walls.size() / 2] / serial, serial,
        1e6 * cpu_per_member);
  }
  ::kill(relay, SIGKILL);
  ::waitpid(relay, nullptr, 0);
  if (status == 0) status = against_real_relays();
  return status;
}
