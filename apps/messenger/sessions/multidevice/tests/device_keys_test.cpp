// The multi-device values on a real profile database: the sync mailbox, sealing key and owner
// token at epochs 0 and 1 and the device prekey owner token against b3sum, the stored epoch,
// the multi-device id, this device's prekey header of its own "primary" account, and the
// account swarm's clients.
#include "messenger_store/device_keys.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_app/multidevice/account_swarm.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/multidevice/sync_mailbox.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::multidevice {
namespace {

namespace t = messenger_app::testing;
using messenger_crypto::DeviceIdentity;
using messenger_crypto::PublishedHeader;

// A fixed key and not a stored one, so the expected digests can be worked out with b3sum outside
// the program.
messaging::BlindingKey fixed_blinding_key() {
  return messaging::BlindingKey::from(t::byte_range(32));
}

TEST(SyncValues, KnownAnswersAtEpochsZeroAndOne) {
  // b3sum over the v1 label and the key 00 … 1f (57 bytes) at epoch 0, over the v2 label, the
  // key and the epoch 00 … 01 (65 bytes) at epoch 1; the mailbox is "mdsync:" and 12 bytes of
  // b3sum of that.
  struct Case {
    // Epoch 0 and epoch 1 take the two different branches of kdf_epoch, so each row checks another
    // label and another input length.
    uint64_t epoch;
    const char* mailbox;
    const char* sealing_key;
    const char* owner_token;
  } cases[] = {
      {0, "mdsync:94ed49be64632cea5d87c8ea",
       "a14dd6c5ad170dfc40517f780c2f3c04f99cd2321ba1479f678ffeb82d89bfcb",
       "90240c67c6bea7922847560938c3f50b95c889e2fd45981a5cfabb03c163c06f"},
      {1, "mdsync:ae6c46c990304ee0149294da",
       "40693adf9fd0777f68afbc2889bd3f1b4741eafd404dc9399450a296c5c086b6",
       "5d95462f54c849cc2cd7bebfe1926334856dcefbdd2dfaa921073f02fa4288bc"},
  };
  const auto key = fixed_blinding_key();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epoch);
    EXPECT_EQ(sync_mailbox(key, c.epoch), c.mailbox);
    EXPECT_EQ(base::to_hex(sync_sealing_key(key, c.epoch).view()), c.sealing_key);
    EXPECT_EQ(base::to_hex(sync_owner_token(key, c.epoch).view()), c.owner_token);
  }
  // b3sum of "tavrin-msg:device-prekey-owner:v1" and the key.
  EXPECT_EQ(base::to_hex(device_prekey_owner_token(key).view()),
            "81126091bca53566c86862b3e3d1f49407ccee872d884a5beb767676dc85e594");
}

TEST(SyncValues, TheEpochIsExactlyEightBytesBigEndian) {
  // The values of 7 and 9 bytes are filled with ones, so a reader without the length check would
  // give a nonzero epoch. The last row has different first and last bytes: read in the wrong order
  // it would give (2 << 56) + 1.
  struct Case {
    const char* name;
    std::optional<base::Bytes> stored;
    uint64_t epoch;
  } cases[] = {
      {"absent", std::nullopt, 0},
      {"7 bytes", base::Bytes(7, 1), 0},
      {"9 bytes", base::Bytes(9, 1), 0},
      {"one", base::Bytes{0, 0, 0, 0, 0, 0, 0, 1}, 1},
      {"big-endian", base::Bytes{1, 0, 0, 0, 0, 0, 0, 2}, (uint64_t(1) << 56) + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own database, so no epoch is left over from the row before.
    t::TempDir dir;
    auto db = t::scratch_db(dir);
    if (c.stored) t::put(db, kSyncEpochKey, *c.stored);
    EXPECT_EQ(sync_epoch(db), c.epoch);
    // Rows with a valid stored epoch must answer 0 here as well, because sync_epoch has no way to
    // return an error.
    t::FailingReads failing(db);
    EXPECT_EQ(sync_epoch(db), 0u);
  }
}

class DeviceKeys : public ::testing::Test {
 protected:
  // Restores the account from the database, so the tests compare against what was really stored
  // and not against an object still in memory.
  DeviceIdentity stored_account(std::string_view slot) {
    auto row = MUST(messenger_store::get_crypto_identity(db_, slot)).value();
    return MUST(DeviceIdentity::deserialize(row.private_blob.view()));
  }
  static PublishedHeader header_of(base::ByteView bytes) {
    return MUST(wire_json::from_json<PublishedHeader>(bytes));
  }

  // The order matters: db_ is built from dir_, and members are destroyed in reverse, so the
  // database goes before its directory.
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(DeviceKeys, TheDeviceIdIsMadeOnceAndNeverWrittenOverOnAFailedRead) {
  const std::string id = device_id(db_);
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(device_id(db_), id);
  {
    t::FailingReads failing(db_);
    // Two random ids of 64 bits practically never match, so a different answer shows that a new id
    // was made.
    EXPECT_NE(device_id(db_), id);
  }
  // The first id is back once reads work again, which shows that the call during the failure
  // stored nothing.
  EXPECT_EQ(device_id(db_), id);

  // Both values are read without error but cannot serve as an id: one is empty, and ff fe is not
  // valid UTF-8. Unlike after a failed read, device_id replaces them, and the stored bytes must
  // equal the id it returned.
  for (const base::Bytes& unusable : {base::Bytes{}, base::Bytes{0xff, 0xfe}}) {
    t::put(db_, kDeviceIdKey, unusable);
    const std::string fresh = device_id(db_);
    EXPECT_EQ(fresh.size(), 16u);
    EXPECT_EQ(messenger_store::get_blob(db_, kDeviceIdKey), base::Bytes(fresh.begin(), fresh.end()));
  }
}

TEST_F(DeviceKeys, TheHeaderIsOfThePrimaryAccountAndMadeOnce) {
  // A linked profile: the donor's account is kept beside this device's own.
  const DeviceIdentity donor = DeviceIdentity::create();
  // The donor's account sits in a slot of its own, so the header must come out the same as if it
  // were not there.
  MUST(messaging::store_own_account(db_, "donor-primary", donor));

  const base::Bytes header = MUST(self_prekey_header(db_));
  const DeviceIdentity primary = stored_account(messaging::kPrimarySlot);
  const PublishedHeader read = header_of(header);
  EXPECT_EQ(read.identity, primary.public_key());
  EXPECT_NE(read.identity, donor.public_key());
  EXPECT_TRUE(read.envelope_key);
  EXPECT_EQ(messenger_store::get_blob(db_, kSelfPrekeyHeaderKey), header);
  // The second call finds a usable header and returns the stored bytes without building another.
  EXPECT_EQ(MUST(self_prekey_header(db_)), header);

  // A stored header without an envelope key, or of another account, is built again.
  DeviceIdentity account = stored_account(messaging::kPrimarySlot);
  // The identity is the right one here, so the missing envelope key alone makes the header
  // unusable.
  t::put(db_, kSelfPrekeyHeaderKey, MUST(account.build_publication(0, 0)).header_blob());
  const base::Bytes rebuilt = MUST(self_prekey_header(db_));
  EXPECT_TRUE(header_of(rebuilt).envelope_key);
  EXPECT_EQ(header_of(rebuilt).identity, primary.public_key());
  DeviceIdentity other = DeviceIdentity::create();
  auto foreign = MUST(other.build_publication(0, 0));
  // With an envelope key attached the foreign header passes that check and can be refused only for
  // its identity.
  MUST(foreign.attach_envelope_key(other, messenger_crypto::envelope_wrap::WrapSecret::generate()
                                              .public_key()));
  t::put(db_, kSelfPrekeyHeaderKey, foreign.header_blob());
  EXPECT_EQ(header_of(MUST(self_prekey_header(db_))).identity, primary.public_key());
}

TEST_F(DeviceKeys, TheHeaderKeepsThePublishedSignedPrekeyAndTheGeneration) {
  // device_publication reads the generation from the database, so it has to be raised before the
  // build below.
  MUST(messaging::raise_identity_generation(db_, 3));
  DeviceIdentity account = DeviceIdentity::create();
  auto published = MUST(account.build_publication(0, 3));
  MUST(messaging::store_own_account(db_, messaging::kPrimarySlot, account));
  // The header published earlier is stored beside its account; the next build has to reuse its
  // signed prekey and not make another.
  t::put(db_, messenger_store::kMyPrekeyPublicationKey, published.header_blob());

  auto publication = MUST(device_publication(db_, account, 4));
  EXPECT_EQ(publication.signed_prekey, published.signed_prekey);
  EXPECT_EQ(publication.generation, 3u);
  EXPECT_EQ(publication.one_time_prekeys.size(), 4u);
  EXPECT_TRUE(publication.envelope_key);
  // self_prekey_header loads the stored account and not the object that device_publication has
  // just worked on, and still has to keep the same signed prekey.
  EXPECT_EQ(header_of(MUST(self_prekey_header(db_))).signed_prekey, published.signed_prekey);
}

TEST_F(DeviceKeys, AHeaderThatCannotBeMadeLeavesNothingBehind) {
  // An unusable pickle of the own account.
  MUST(messenger_store::put_crypto_identity(db_, messaging::kPrimarySlot, base::as_bytes("{}"),
                                            base::as_bytes("not a pickle"), 1));
  // No header is stored yet, so the call goes straight to the rebuild, where loading the account
  // fails and the transaction ends without a commit.
  EXPECT_EQ(messaging::debug(self_prekey_header(db_).error()), "Crypto");
  EXPECT_FALSE(messenger_store::get_blob(db_, kSelfPrekeyHeaderKey));

  // Inside a caller's transaction the header joins it and goes with its rollback.
  t::TempDir dir;
  auto db = t::scratch_db(dir);
  {
    // outer is never committed, so the end of the block rolls it back. The commit inside
    // self_prekey_header covers only the joined part and must not make the account or the header
    // last.
    messenger_store::TxScope outer = MUST(db.immediate_tx());
    MUST(self_prekey_header(db));
  }
  EXPECT_FALSE(MUST(messenger_store::get_crypto_identity(db, messaging::kPrimarySlot)));
  EXPECT_FALSE(messenger_store::get_blob(db, kSelfPrekeyHeaderKey));
  {
    // The stored header is read before the transaction begins, so this failure ends the call
    // before an account can be created.
    t::FailingReads failing(db);
    EXPECT_EQ(messaging::debug(self_prekey_header(db).error()), "Store");
  }
  EXPECT_FALSE(MUST(messenger_store::get_crypto_identity(db, messaging::kPrimarySlot)));
}

TEST_F(DeviceKeys, TheAccountSwarmIsTheAccountMailboxsSwarm) {
  const auto direct = messenger_relay_client::TransportConfig::direct();
  // Without a relay the call succeeds with an empty list; turning that into an error is left to
  // callers such as the prekey jobs.
  EXPECT_TRUE(MUST(account_swarm_clients(db_, direct)).empty());
  MUST(relay_bootstrap::set_self_host_relay(db_, "http://127.0.0.1:9/"));
  const auto clients = MUST(account_swarm_clients(db_, direct));
  ASSERT_EQ(clients.size(), 1u);
  // The base is expected without the trailing slash of the address that was set.
  EXPECT_EQ(clients[0].base(), "http://127.0.0.1:9");

  t::TempDir dir;
  auto blocked = t::scratch_db(dir);
  // With every operation cancelled the blinding key can be neither loaded nor stored, so the error
  // comes from deriving the mailbox name, before any relay is looked up.
  MUST(blocked.cancel_operations_when([] { return true; }));
  EXPECT_EQ(messaging::debug(account_swarm_clients(blocked, direct).error()), "Store");
}

}  // namespace
}  // namespace messenger_app::multidevice
