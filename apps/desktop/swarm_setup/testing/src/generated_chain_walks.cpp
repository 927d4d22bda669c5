/*
 * Builds a generated chain's test network: two gateways and one anchor on loopback, and the
 * bootstrap document naming them. The constructor installs the chain's profile before it builds
 * the gateways, and background_walks then ties the network to a caller's gate and audit flag.
 * store_owed_audit separately writes the headers that give the audit work to do. Hold lets a test
 * stop the anchor's answer midway and change the session's state before the walk goes on.
 */
#include "app_lib/swarm_setup/testing/generated_chain_walks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>

#include "app_lib/lan/lan_config.h"
#include "base/encoding.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/chain_walks.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/targets.h"
#include "messenger_store/kv.h"

namespace app_lib::testing {
namespace {

namespace gw = messenger_gateway_client;
using gw::proven_headers::CheckpointAudit;
using gw::proven_headers::CheckpointState;
using gw::proven_headers::Floor;
using gw::proven_headers::kFloorHeaders;
using gw::proven_headers::ProvenHeaders;
using messenger_app::first_contact::testing::test_chain;

// The audited checkpoint of the generated chain and the floor the stored headers start from.
constexpr uint64_t kCheckpoint = 100;
// Lies 8 headers below the checkpoint (100 - 92), which is the stretch the audit's page covers.
constexpr uint64_t kStoredFloorTop = 92;

const std::string& genesis_display() {
  static const std::string text = gw::display_hex(test_chain().genesis);
  return text;
}

// The build accepts the generated chain, so that its stored headers are the ones a status
// screen and the audit's due test read.
void accept_the_generated_chain() {
  using gw::ChainProfiles;
  // The static initializer installs the profiles once per process, however many networks the tests
  // build.
  static const bool installed = [] {
    gw::install_chain_profiles(
        ChainProfiles::desktop({.label = "testnet-generated", .genesis_hex = genesis_display()},
                               {.label = "testnet-retired", .genesis_hex = std::string(64, '1')}));
    return true;
  }();
  (void)installed;
}

// The work covers headers 0 to top, while only the last kFloorHeaders of them are kept. For top =
// 92 that is the work of 93 headers and a run ending at header 92. top + 1 must be at least
// kFloorHeaders and at most the chain's length, or the ranges leave the chain.
Floor floor_at(uint64_t top) {
  const auto& chain = test_chain().headers;
  return {
      .work = messenger_registration::headerchain::cumulative_work(std::span(chain).first(top + 1)),
      .headers = std::vector(chain.begin() + (top + 1 - kFloorHeaders), chain.begin() + top + 1)};
}

// A gateway of the generated chain that also serves the audit's page and the walks that start
// at the audited checkpoint.
std::unique_ptr<gw::testing::FakeGateway> audited_gateway() {
  using namespace messenger_app::first_contact::testing;
  auto gateway = chain_gateway({.genesis_display = genesis_display()});
  const auto& chain = test_chain().headers;
  serve(*gateway, gw::testing::header_pages(chain, kStoredFloorTop, kCheckpoint, 8));
  // Each target block gets its own pages from the checkpoint, so a walk can start there whichever
  // target it is after.
  for (const auto& [target, txids] : test_chain().blocks)
    serve(*gateway, gw::testing::header_pages(chain, kCheckpoint, target, 2'500));
  return gateway;
}

}  // namespace

void store_owed_audit(messenger_app::face::Profile& db, bool forged) {
  CheckpointAudit audit{.floor = floor_at(kCheckpoint), .state = CheckpointState::Pending};
  // Only the claimed work changes; the headers stay those of the real chain, so the mismatch shows
  // only when the work is checked.
  if (forged) audit.floor.work += 1;
  const Floor stored = floor_at(kStoredFloorTop);
  const auto& genesis = test_chain().genesis;
  // A failed ASSERT_TRUE only returns from this function, so the caller's test goes on and is
  // marked failed.
  ASSERT_TRUE(messenger_store::put_blob(
      store_of(db), messenger_app::testing::kProvenHeadersKey,
      audit.saved(genesis,
                  ProvenHeaders::saved_snapshot_locked(genesis, &stored, kStoredFloorTop + 1))));
}

std::optional<messenger_app::face::CheckpointState> audit_state(messenger_app::face::Profile& db) {
  auto status = messenger_app::face::core_session().first_contact().checkpoint_status(db);
  if (!status) return std::nullopt;
  return status->state;
}

// Waiting gives up the mutex, so wait_arrival and release can run while a request is parked here.
// released_ is never set back, so after one release later requests pass straight through.
void Hold::arrive() {
  std::unique_lock lock(mutex_);
  arrived_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return released_; });
}

// Returns true at once if a request has already arrived, and false after 20 s, so that a walk that
// never reaches the anchor fails the test instead of hanging it.
bool Hold::wait_arrival() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_; });
}

void Hold::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

GeneratedChainNetwork::GeneratedChainNetwork()
    : anchor([this](const messenger_relay_client::testing::SeenRequest&) {
        using namespace messenger_app::first_contact::testing;
        // Read at each request, and a plain bool, so a test sets it before it starts the walk.
        if (holding) hold.arrive();
        return messenger_relay_client::testing::FakeAnswer{
            .body = std::string(
                base::as_text(descriptors_body(test_chain().roster(kRoster).descriptors)))};
      }),
      document{.schema = "tavrin-bootstrap/v1",
               .chain_id = "tavrin-test",
               .genesis_hash = genesis_display(),
               .serial = 5,
               .not_after = "2099-12-31T00:00:00Z"} {
  accept_the_generated_chain();
  for (int i = 0; i < 2; ++i) {
    gateways.push_back(audited_gateway());
    document.gateways.push_back({.url = gateways.back()->base()});
  }
  document.anchors.push_back(
      {.kind = messenger_registration::bootstrap::AnchorKind::Clearnet, .endpoint = anchor.base()});
}

// Runs before the members are destroyed, so a request still parked in arrive is let go while the
// mutex it waits on exists.
GeneratedChainNetwork::~GeneratedChainNetwork() { hold.release(); }

// The result points at the entry and the flag, and its settle captures this network, so all three
// must outlive the walks. settle ignores the profile and config it is given and reports the
// document, as it stands at the call, as accepted.
BackgroundWalks GeneratedChainNetwork::background_walks(RootlessEntry& entry,
                                                        std::atomic<bool>& audit_running) {
  return {.entry = &entry,
          .audit_running = &audit_running,
          .settle =
              [this](messenger_app::face::Profile&, const lan::LanConfig&) {
                return messenger_app::face::testing::accepted_bootstrap(document, true);
              },
          .checks = messenger_app::face::testing::chain_checks(
              [](const auto&) { return test_chain().fresh_headers(); }, &test_chain().networks)};
}

// Sums both gateways but leaves out the anchor, so a test can tell whether a walk got past the
// anchor to the chain.
size_t GeneratedChainNetwork::gateway_requests() const {
  size_t n = 0;
  for (const auto& g : gateways) n += g->requests().size();
  return n;
}

}  // namespace app_lib::testing
