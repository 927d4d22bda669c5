// One group message to 3, 30 and 100 members (each a contact with one device and its envelope
// key, on a real SQLCipher profile), every copy through one relay that answers each request
// 20 ms after it came, as a relay across a network does: the wall time of a send (p50 of several)
// against the serial figure of one answer per member in a row (members × 20 ms), and the
// sender's CPU time per member. The relay is a stand-in on the project's HTTP server in a child
// process, so that the CPU counted is the sender's alone; it answers the receipt-carrying enqueue
// with a receipt that no relay key of the group's single-relay form can prove.
//
//   bench_group_send
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "json/codec.h"
#include "messenger_app/group_traffic/group_messages.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_relays.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/testing/held_relay.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/groups.h"
#include "relay_receipts/storage_receipt.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace groups = messenger_app::groups;
namespace t = messenger_app::testing;

constexpr auto kAnswerDelay = std::chrono::milliseconds(20);
constexpr std::string_view kGroup = "g-bench";
constexpr std::string_view kMe = "mb-me";
constexpr size_t kMemberCounts[] = {3, 30, 100};
constexpr int kSends = 7;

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

  // One message; false unless every copy went to the relay.
  bool send(const groups::MemberRelays& relays, int n) {
    auto status = groups::group_send_swarm(
        me_.db(), relays, me_.history_key(), kGroup, kMe,
        "m-" + std::to_string(members_) + "-" + std::to_string(n), "сообщение группе");
    if (!status) {
      std::fprintf(stderr, "send: %s\n", messenger_app::messaging::debug(status.error()).c_str());
      return false;
    }
    return *status != messenger_app::messaging::ChatStatus::Failed;
  }

 private:
  size_t members_;
  t::SenderProfile me_;
};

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
  return status;
}
