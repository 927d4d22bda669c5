// The two prekey jobs of the account's devices against scripted relays of the account swarm:
// what each publishes where and under which token, the validity it declares, success with one
// accepting relay and the errors with none or no relay at all.
#include "messenger_app/multidevice/prekey_jobs.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/codec.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/multidevice/sync_mailbox.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::multidevice {
namespace {

namespace t = messenger_app::testing;
namespace proto = messenger_relay_protocol;
using messaging::MessagingError;
using messenger_relay_client::RelayClientError;

// Body with which a scripted relay accepts a publication; the tests pair it with status 200.
const std::string kPublished = R"({"status":"published"})";

// Selects the job under test, so that expectations both jobs share can be checked in one loop.
enum class Job { MdRegister, DevicePrekeys };

class PrekeyJobs : public ::testing::Test {
 protected:
  // The stored swarm is what leads the jobs to the scripted relays; a database without it ends in
  // ProxyRequired, as the test on an empty swarm shows.
  void SetUp() override {
    t::put(db_, "identity_seed", t::byte_range(32, 0x40));
    ASSERT_TRUE(swarm_routing::testing::store_swarm_of_bases(db_, t::bases_of(relays_)));
  }

  // Each job is called with a default transport and no stop token; the test of a stopped job calls
  // them directly to pass one.
  messaging::Result<void> run(Job job) {
    return job == Job::MdRegister ? cached_md_register(db_, {}) : publish_device_prekeys(db_, {});
  }
  // Every publication the relays received, decoded.
  std::vector<proto::PublishPrekeysRequest> published() {
    // The order is relay by relay, not by time across relays: two runs against three relays give
    // both requests of the first relay, then both of the second, then both of the third.
    std::vector<proto::PublishPrekeysRequest> out;
    for (const auto& relay : relays_) {
      for (const auto& request : relay->received()) {
        out.push_back(
            MUST(wire_json::from_json<proto::PublishPrekeysRequest>(base::as_bytes(request.body))));
      }
    }
    return out;
  }
  // Derived anew on each call from the stored blinding key and, for the sync mailbox, the epoch
  // stored at that moment. After a test changes the epoch, the same call therefore gives the token
  // expected for the new one.
  base::Bytes owner_token(Job job) {
    const auto blinding = MUST(messaging::load_or_create_blinding_key(db_));
    const auto token = job == Job::MdRegister ? sync_owner_token(blinding, sync_epoch(db_))
                                              : device_prekey_owner_token(blinding);
    return base::Bytes(token.view().begin(), token.view().end());
  }

  // Declared before the database opened in it: members are destroyed in reverse order, so the
  // database goes before its directory.
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
  t::ScriptedRelays relays_ = t::scripted_relays(3, 503);
};

TEST_F(PrekeyJobs, OneAcceptingRelayOfThreeIsEnoughAndNoneIsRelayUnavailable) {
  for (Job job : {Job::MdRegister, Job::DevicePrekeys}) {
    SCOPED_TRACE(int(job));
    // All three answers are scripted again for each job, because the round before left the third
    // relay accepting.
    relays_[0]->answer(503, "");
    relays_[1]->drop();
    relays_[2]->answer(403, "");
    // An error status, a dropped connection and a 403 come out as one kind, so the caller can't
    // tell from it which relay failed in which way.
    EXPECT_EQ(run(job).error(), MessagingError::relay(RelayClientError::Kind::RelayUnavailable));
    relays_[2]->answer(200, kPublished);
    EXPECT_TRUE(run(job));
  }
}

TEST_F(PrekeyJobs, ASwarmWithoutRelaysIsProxyRequiredAndSendsNothing) {
  t::TempDir other_dir;
  // This database has neither the seed nor the swarm that SetUp stores in the fixture's own.
  auto other = t::scratch_db(other_dir);
  const auto none = MessagingError::relay(RelayClientError::Kind::ProxyRequired);
  EXPECT_EQ(cached_md_register(other, {}).error(), none);
  EXPECT_EQ(publish_device_prekeys(other, {}).error(), none);
  // The missing swarm is noticed before an account is created. A stopped job differs: it has
  // relays, and its account is already committed when it gives up.
  EXPECT_FALSE(messenger_store::get_crypto_identity(other, messaging::kPrimarySlot).value());
}

TEST_F(PrekeyJobs, TheSyncMailboxGetsANewUnstoredIdentityOnEveryRun) {
  for (auto& relay : relays_) relay->answer(200, kPublished);
  ASSERT_TRUE(cached_md_register(db_, {}));
  ASSERT_TRUE(cached_md_register(db_, {}));
  const auto sent = published();
  // Two runs times three relays. The exact count also shows that no share was offered a second
  // time.
  ASSERT_EQ(sent.size(), 6u);
  const auto blinding = MUST(messaging::load_or_create_blinding_key(db_));
  std::set<std::string> identities;
  size_t one_time = 0;
  for (const auto& request : sent) {
    // No epoch has been stored yet, which counts as epoch 0.
    EXPECT_EQ(request.bundle.mailbox, sync_mailbox(blinding, 0));
    EXPECT_EQ(request.owner_token, owner_token(Job::MdRegister));
    EXPECT_EQ(request.bundle.bundle_version, 1);
    EXPECT_EQ(request.bundle.generation, 0u);
    auto header = MUST(
        wire_json::from_json<messenger_crypto::PublishedHeader>(request.bundle.signed_prekey_blob));
    identities.insert(header.identity.ed25519_b64);
    // Parsed without a one-time key, as most of these bundles carry none; the signed header alone
    // must yield a usable bundle with its envelope key.
    auto bundle = messenger_crypto::PrekeyBundle::from_relay(request.bundle.signed_prekey_blob);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->envelope_key);
    one_time += request.bundle.one_time_prekeys.size();
  }
  // The set folds the three copies of a run into one entry, so two entries mean one identity per
  // run, the same at each relay.
  EXPECT_EQ(identities.size(), 2u);
  // Two one-time keys across six requests, so at least four of the requests carry an empty share.
  EXPECT_EQ(one_time, 2u);
  // Neither identity is this device's account.
  EXPECT_FALSE(MUST(messenger_store::get_crypto_identity(db_, messaging::kPrimarySlot)));

  // Another epoch, another mailbox and token.
  const uint8_t epoch_one[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  // The epoch is stored big-endian, so the last byte makes it 1; the identity generation in the
  // next test is little-endian.
  t::put(db_, kSyncEpochKey, epoch_one);
  ASSERT_TRUE(cached_md_register(db_, {}));
  // The last request of the third relay, which belongs to the newest run because each run reaches
  // that relay.
  const auto later = published().back();
  EXPECT_EQ(later.bundle.mailbox, sync_mailbox(blinding, 1));
  EXPECT_NE(later.bundle.mailbox, sync_mailbox(blinding, 0));
  EXPECT_EQ(later.owner_token, owner_token(Job::MdRegister));
}

TEST_F(PrekeyJobs, TheDevicePrekeysAreThePrimaryAccountsAtTheDeviceMailbox) {
  for (auto& relay : relays_) relay->answer(200, kPublished);
  // Four little-endian bytes, read back as generation 3 in the published bundle.
  t::put(db_, "identity_generation", base::Bytes{3, 0, 0, 0});
  ASSERT_TRUE(publish_device_prekeys(db_, {}));
  const auto sent = published();
  ASSERT_EQ(sent.size(), 3u);
  const auto stored = MUST(messenger_store::get_crypto_identity(db_, messaging::kPrimarySlot));
  ASSERT_TRUE(stored);
  const auto header = MUST(messenger_store::read_blob(db_, kSelfPrekeyHeaderKey));
  size_t one_time = 0;
  for (const auto& request : sent) {
    EXPECT_EQ(request.bundle.mailbox, "prekeys:" + MUST(registration::device_fp_hex(db_)));
    EXPECT_EQ(request.owner_token, owner_token(Job::DevicePrekeys));
    EXPECT_EQ(request.bundle.generation, 3u);
    // The relays get the very bytes kept locally, not a header signed again for each of them.
    EXPECT_EQ(request.bundle.signed_prekey_blob, header);
    one_time += request.bundle.one_time_prekeys.size();
  }
  // The ten one-time prekeys are shared out, so no two senders are handed the same one.
  EXPECT_EQ(one_time, kDevicePrekeyCount);
  // Index 0 exists because the first relay's share is not empty: dealt out by i mod 3, ten keys
  // split into 4, 3 and 3.
  auto bundle = MUST(messenger_crypto::PrekeyBundle::from_relay(sent[0].bundle.signed_prekey_blob,
                                                                sent[0].bundle.one_time_prekeys[0]));
  // The stored public blob is the identity's JSON, so equality ties the bundle to the primary
  // account rather than to a throwaway identity like the sync mailbox's.
  EXPECT_EQ(wire_json::to_json(bundle.identity), base::as_text(stored->public_blob));
  EXPECT_TRUE(bundle.envelope_key);

  // The stored account opens a first message made against any of the published one-time keys.
  t::PeerDevice peer;
  // Restored from the database instead of taken from memory: this works only if the account was
  // stored after its one-time keys were made, since otherwise it would lack the private half
  // needed below.
  auto account = MUST(messenger_crypto::DeviceIdentity::deserialize(stored->private_blob.view()));
  auto session = MUST(messenger_crypto::start_outbound_session(peer.identity, bundle));
  auto first = MUST(session.try_encrypt(messenger_crypto::PlainMessage("to the device")));
  EXPECT_TRUE(account.accept_inbound_first(first, peer.identity.curve25519_b64()));
}

TEST_F(PrekeyJobs, AStoppedJobSendsNothingButKeepsWhatItCommitted) {
  for (auto& relay : relays_) relay->answer(200, kPublished);
  std::stop_source stop;
  // Stopped before either job starts, so whatever is found in the database afterwards was written
  // despite the stop.
  stop.request_stop();
  const auto unavailable = MessagingError::relay(RelayClientError::Kind::RelayUnavailable);
  EXPECT_EQ(cached_md_register(db_, {}, stop.get_token()).error(), unavailable);
  EXPECT_EQ(publish_device_prekeys(db_, {}, stop.get_token()).error(), unavailable);
  EXPECT_TRUE(published().empty());
  // This account comes from the device prekey job; the sync mailbox job leaves none in the primary
  // slot.
  EXPECT_TRUE(MUST(messenger_store::get_crypto_identity(db_, messaging::kPrimarySlot)));
  EXPECT_TRUE(MUST(messenger_store::read_blob(db_, kSelfPrekeyHeaderKey)));
}

TEST_F(PrekeyJobs, APrimaryAccountThatDoesNotRestoreIsCryptoAndNothingIsSent) {
  // A row that exists but cannot be deserialized must surface as an error, not be taken for a
  // missing account.
  MUST(messenger_store::put_crypto_identity(db_, messaging::kPrimarySlot, base::as_bytes("{}"),
                                            base::as_bytes("not a pickle"), 1));
  // The relays would accept, so an empty list of publications means the job failed before sending.
  for (auto& relay : relays_) relay->answer(200, kPublished);
  EXPECT_EQ(publish_device_prekeys(db_, {}).error(), MessagingError(MessagingError::Kind::Crypto));
  EXPECT_TRUE(published().empty());
}

TEST_F(PrekeyJobs, TheValidityRunsTwentyThousandBlocksPastTheProvenHeightAndSaturates) {
  for (auto& relay : relays_) relay->answer(200, kPublished);
  struct Case {
    std::optional<base::Bytes> proven;
    uint64_t valid_until;
  };
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // The window is 20'160 blocks: 1'000 gives 21'160. At max - 20'160 the sum is exactly max, the
  // last one that fits; from max - 5 it would wrap round to a small height, so it stays at max.
  const Case cases[] = {
      {t::le64(1'000), 21'160},
      {t::le64(max - 20'160), max},
      {t::le64(max - 5), max},
      {t::le64(max), max},
      {base::Bytes(7, 0x01), 0},  // not a height: no limit declared
      {std::nullopt, 0},
  };
  for (Job job : {Job::MdRegister, Job::DevicePrekeys}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(int(job)) + " → " + std::to_string(c.valid_until));
      if (c.proven) {
        t::put(db_, "chain_height_proven", *c.proven);
      } else {
        // The case before left its seven bytes under this key; they must go for the height to be
        // really absent.
        MUST(messenger_store::delete_blob(db_, "chain_height_proven"));
      }
      ASSERT_TRUE(run(job));
      // Requests pile up over all the cases, and the last one of the third relay is from the run
      // just made.
      EXPECT_EQ(published().back().bundle.valid_until_height, c.valid_until);
    }
  }
}

}  // namespace
}  // namespace messenger_app::multidevice
