// Preparing registration layers on a real SQLCipher profile of the root-derivation scheme: the
// blobs each layer writes, its row moved to pending payment, the handoff's forms and prices,
// the refusals before anything is written, the open handoff rebuilt from the store, the open
// bundle uploaded to a loopback relay, and the developer's simulated registration.
#include "messenger_app/registration/layer_preparation.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_registration/record.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"
#include "registration_fixtures.h"

namespace messenger_app::registration {
namespace {

using messenger_app::testing::kSeed;
using messenger_app::testing::put;
using messenger_app::testing::put_text;
using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
namespace reg = messenger_registration;

// gtest builds a new fixture object for each TEST_F, so the rows written in this constructor land
// in a fresh profile each time and no test sees blobs left by another.
class LayerPreparation : public ::testing::Test {
 protected:
  LayerPreparation() {
    put(db, "identity_seed", kSeed);
    put(db, "reg_compartment_scheme", base::Bytes{4});
    put(db, "reg_root_kdf_mode", base::Bytes{1});
    put_text(db, "account_kind", "open");
  }
  // MUST unwraps the read's result, so an empty optional coming out of here means that the key is
  // not stored. EXPECT_FALSE(blob(key)) relies on this.
  std::optional<base::Bytes> blob(std::string_view key) {
    return MUST(messenger_store::read_blob(db, key));
  }
  // The or-default load lets a test ask for a layer's status whether or not a row for that layer
  // has been written yet.
  reg::RegistrationStatus status(reg::Layer layer) {
    return MUST(messenger_store::load_registration_or_default(db, layer, 1, 4)).status;
  }

  // Has to stay declared before db: members are initialised in declaration order and db is opened
  // from dir. Destruction runs the other way round, so the database goes before its directory
  // object does.
  TempDir dir;
  messenger_store::EncryptedDb db = scratch_db(dir);
};

TEST_F(LayerPreparation, OpenLayerStoresItsBundleCommitmentAndSalt) {
  // No price is passed, so the handoff carries the layer's default, 100'000'000 atoms for the open
  // layer.
  auto prepared = prepare_layer_with_price(db, false, "testnet", std::nullopt);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  const PreparedHandoff handoff = *prepared;
  EXPECT_EQ(handoff.label, "Register Open Layer");
  EXPECT_EQ(handoff.price_atoms, 100'000'000u);
  EXPECT_FALSE(handoff.private_layer);
  EXPECT_EQ(handoff.network, "testnet");
  // Hex takes two characters a byte: the memo's 1024 characters are 512 bytes, and the
  // commitment's 64 are 32 bytes, the length that rebuild_open_handoff insists on.
  EXPECT_EQ(handoff.memo_hex.size(), 1024u);
  EXPECT_EQ(handoff.expected_commitment_hex.size(), 64u);
  EXPECT_EQ(base::to_hex(*blob(messenger_store::kExpectedOpenCommitmentKey)),
            handoff.expected_commitment_hex);
  EXPECT_EQ(blob(messenger_store::kOpenSaltKey)->size(), 32u);

  // The record pays for exactly the stored bundle.
  auto bundle =
      MUST(wire_json::from_json<reg::record::OpenBundle>(base::ByteView(*blob(kOpenBundleKey))));
  auto record = reg::record::decode_from_script(MUST(base::from_hex(handoff.record_op_return_hex)));
  ASSERT_TRUE(record);
  EXPECT_TRUE(bundle.verify_and_bind(*record));
  // The commitment is reached a second way, computed from the record decoded out of the handoff's
  // script. It must equal both the handoff's field and the stored blob, or a payment would be
  // looked for under another value.
  EXPECT_EQ(base::to_hex(searchable_commitment(*record)), handoff.expected_commitment_hex);
  // Without a published prekey bundle the device identity, created now, stands in.
  EXPECT_FALSE(bundle.prekey_bundle.empty());
  EXPECT_TRUE(std::holds_alternative<reg::RegistrationStatus::PendingPayment>(
      status(reg::Layer::Open).value));
}

TEST_F(LayerPreparation, PrivateLayerPricesAndItsCard) {
  // The same call as for the open layer with the flag turned: the default price becomes
  // 400'000'000 atoms, and the document written is a request card in place of a bundle.
  auto handoff = MUST(prepare_layer_with_price(db, true, "testnet", std::nullopt));
  EXPECT_EQ(handoff.label, "Register Private Layer");
  EXPECT_EQ(handoff.price_atoms, 400'000'000u);
  EXPECT_TRUE(handoff.private_layer);
  auto card =
      MUST(wire_json::from_json<reg::record::RequestCard>(base::ByteView(*blob(kPrivateCardKey))));
  auto record = reg::record::decode_from_script(MUST(base::from_hex(handoff.record_op_return_hex)));
  ASSERT_TRUE(record);
  EXPECT_TRUE(card.verify_and_bind(*record));
  // The prefix is seven characters long. On a shorter mailbox substr returns what there is, so the
  // comparison fails instead of throwing.
  EXPECT_EQ(base::as_text(card.request_mailbox).substr(0, 7), "mb-req-");
  // Zero is a price in its own right: an absent price falls back to the default, a given 0 is
  // kept. The layer has already been prepared above, so this also runs a second preparation over
  // the first.
  EXPECT_EQ(MUST(prepare_layer_with_price(db, true, "testnet", 0)).price_atoms, 0u);
  // After two private preparations there is still no open bundle: the two layers write their
  // documents under separate keys.
  EXPECT_FALSE(blob(kOpenBundleKey));
}

TEST_F(LayerPreparation, ARegisteredLayerIsPreparedAgainWithoutItsRowChanging) {
  // Marks the open layer registered with no preparation before it, which gives the row a proof
  // that the later preparation must leave alone.
  ASSERT_TRUE(simulate_registered(db, false));
  // Kept in a named variable for two reasons: get_if below returns a pointer into it, and it is
  // the value the row is compared with after the preparation.
  const auto before = status(reg::Layer::Open);
  const auto* registered = std::get_if<reg::RegistrationStatus::Registered>(&before.value);
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->proof.txid, "dev-sim-txid");
  EXPECT_EQ(registered->proof.confirm_height, 1u);

  auto handoff = MUST(prepare_layer_with_price(db, false, "testnet", std::nullopt));
  EXPECT_EQ(status(reg::Layer::Open), before);
  // Only the row stands still. The preparation did write its blobs, so the stored commitment is
  // the one of the new handoff, not something left from the simulation.
  EXPECT_EQ(base::to_hex(*blob(messenger_store::kExpectedOpenCommitmentKey)),
            handoff.expected_commitment_hex);
}

TEST_F(LayerPreparation, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    // An empty optional leaves the flag unwritten, which differs from writing an empty value: both
    // "empty flag" and "flag 0" write a row and must still pass.
    std::optional<base::Bytes> recovery_flag;
    bool seed;
    std::optional<std::string> refusal;
  };
  // The flag's length counts as well as its value: one zero byte passes and so does an empty
  // value, but two zero bytes are refused just as a single 1 is. A reader that merely looked for a
  // non-zero byte would let {0, 0} through.
  const Case cases[] = {
      {"flag 1", base::Bytes{1}, true, "identity-rotation-pending"},
      {"two bytes", base::Bytes{0, 0}, true, "identity-rotation-pending"},
      {"flag 0", base::Bytes{0}, true, std::nullopt},
      {"empty flag", base::Bytes{}, true, std::nullopt},
      {"no seed", std::nullopt, false, "no identity seed"},
  };
  for (const Case& c : cases) {
    // A profile for each case, since an accepted case writes the bundle and commitment whose
    // absence the refused cases check.
    TempDir fresh_dir;
    auto fresh = scratch_db(fresh_dir);
    if (c.seed) put(fresh, "identity_seed", kSeed);
    put(fresh, "reg_compartment_scheme", base::Bytes{4});
    put(fresh, "reg_root_kdf_mode", base::Bytes{1});
    if (c.recovery_flag) put(fresh, kRotationRecoveryPendingKey, *c.recovery_flag);
    auto prepared = prepare_layer_with_price(fresh, false, "testnet", std::nullopt);
    if (c.refusal) {
      ASSERT_FALSE(prepared) << c.name;
      EXPECT_EQ(prepared.error(), *c.refusal) << c.name;
      // The refusal has to come before the first write: a bundle or commitment left behind would
      // look like a prepared layer to the upload and the rebuild.
      EXPECT_FALSE(MUST(messenger_store::read_blob(fresh, kOpenBundleKey))) << c.name;
      EXPECT_FALSE(
          MUST(messenger_store::read_blob(fresh, messenger_store::kExpectedOpenCommitmentKey)))
          << c.name;
    } else {
      // gtest evaluates the streamed message only when the check fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(prepared) << c.name << ": " << prepared.error();
    }
  }
}

TEST_F(LayerPreparation, TheOpenHandoffRebuiltFromTheStore) {
  EXPECT_EQ(rebuild_open_handoff(db, "testnet").error(), "no prepared Open commitment to rebuild");
  // One byte short of a commitment, to reach the length check that follows the check for presence.
  // The preparation below overwrites this value.
  put(db, messenger_store::kExpectedOpenCommitmentKey, base::Bytes(31, 1));
  EXPECT_EQ(rebuild_open_handoff(db, "testnet").error(), "commitment not 32 bytes");

  // The unusual price 7 shows what the rebuild does not recover: script, memo and commitment come
  // back the same, while the price returns to the default 100'000'000.
  auto prepared = MUST(prepare_layer_with_price(db, false, "testnet", 7));
  auto rebuilt = MUST(rebuild_open_handoff(db, "regtest"));
  EXPECT_EQ(rebuilt.record_op_return_hex, prepared.record_op_return_hex);
  EXPECT_EQ(rebuilt.memo_hex, prepared.memo_hex);
  EXPECT_EQ(rebuilt.expected_commitment_hex, prepared.expected_commitment_hex);
  EXPECT_EQ(rebuilt.price_atoms, 100'000'000u);
  // The network is taken from the rebuilding call, not remembered from the preparation, which was
  // made for testnet.
  EXPECT_EQ(rebuilt.network, "regtest");
  EXPECT_FALSE(rebuilt.private_layer);
}

TEST_F(LayerPreparation, EachLayersDocumentIsUploadedUnderItsHash) {
  using Publish = base::Result<std::string, std::string> (*)(
      messenger_store::EncryptedDb&, std::string_view,
      const messenger_relay_client::TransportConfig&, std::stop_token);
  const struct {
    const char* name;
    bool private_layer;
    // A function pointer does not carry default arguments, so the calls through it pass the stop
    // token as {}, while the direct calls in the next test leave it out.
    Publish publish;
    std::string_view stored_key;
    std::string missing;
  } layers[] = {
      {"open bundle", false, publish_open_bundle, kOpenBundleKey,
       "no Open bundle to publish (prepare the Open layer first)"},
      {"request card", true, publish_request_card, kPrivateCardKey,
       "no request card to publish (prepare the private layer first)"},
  };
  for (const auto& layer : layers) {
    SCOPED_TRACE(layer.name);
    messenger_relay_client::testing::FakeRelay relay(
        messenger_relay_client::testing::FakeAnswer{.body = R"({"blob_id":"b","size_bucket":1})"});
    // Asked before its layer is prepared. For the second entry the open layer is already prepared
    // in the same profile, so an open bundle must not pass for a request card.
    EXPECT_EQ(layer.publish(db, relay.base(), messenger_app::testing::kTransport, {}).error(),
              layer.missing);
    EXPECT_TRUE(relay.requests().empty());

    ASSERT_TRUE(prepare_layer_with_price(db, layer.private_layer, "testnet", std::nullopt));
    const base::Bytes stored = *blob(layer.stored_key);
    // The hash is the one the layer's record names, which a look-up fetches.
    const std::string named = layer.private_layer
        ? base::to_hex(MUST(wire_json::from_json<reg::record::RequestCard>(base::ByteView(stored))).card_hash())
        : base::to_hex(MUST(wire_json::from_json<reg::record::OpenBundle>(base::ByteView(stored))).bundle_hash());
    const std::string hash =
        MUST(layer.publish(db, relay.base(), messenger_app::testing::kTransport, {}));
    EXPECT_EQ(hash, named);
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/registration/bundle/upload");
    EXPECT_EQ(request.header("x-blob-id"), hash);
    // value_or turns a missing header into an empty string, so its absence shows up as a failed
    // length check and not as a read of an empty optional.
    EXPECT_EQ(request.header("x-sender-token").value_or("").size(), 32u);
    // The body is the stored bytes as they are. Encoding the document anew could change them, and
    // the upload goes under the hash that the record names.
    EXPECT_EQ(request.body, base::as_text(stored));

    messenger_relay_client::testing::FakeRelay refusing(
        messenger_relay_client::testing::FakeAnswer{.status = 507, .body = "{}"});
    EXPECT_EQ(layer.publish(db, refusing.base(), messenger_app::testing::kTransport, {}).error(),
              "QuotaExceeded");
  }
}

TEST_F(LayerPreparation, TheDocumentAlsoGoesToTheRelaysOfItsBlobsSwarm) {
  using messenger_relay_client::testing::FakeAnswer;
  using messenger_relay_client::testing::FakeRelay;
  FakeRelay own(FakeAnswer{.body = R"({"blob_id":"b","size_bucket":1})"});
  FakeRelay swarm_a(FakeAnswer{.body = R"({"blob_id":"b","size_bucket":1})"});
  FakeRelay swarm_b(FakeAnswer{.status = 507, .body = "{}"});
  // The own relay is put in the middle of the swarm's list, so skipping its second upload cannot
  // depend on it standing first or last.
  ASSERT_TRUE(messenger_app::swarm_routing::testing::store_swarm_of_bases(
      db, {swarm_a.base(), own.base(), swarm_b.base()}));
  ASSERT_TRUE(prepare_layer_with_price(db, true, "testnet", std::nullopt));
  const std::string hash =
      MUST(publish_request_card(db, own.base(), messenger_app::testing::kTransport));
  // The own relay once, though it is a member of the swarm too; one refusal among them is no
  // failure while another relay took it.
  for (const FakeRelay* relay : {&own, &swarm_a, &swarm_b}) {
    const auto requests = relay->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("x-blob-id"), hash);
  }

  FakeRelay refusing(FakeAnswer{.status = 507, .body = "{}"});
  // The two refusals carry different statuses, 507 from the own relay and 429 from the swarm's.
  // The word expected below is the one the previous test gets for 507.
  FakeRelay also_refusing(FakeAnswer{.status = 429, .body = "{}"});
  // Stores a swarm with the refusing relay as its one member. If the accepting swarm_a were still
  // used, the upload would succeed and there would be no refusal to report.
  ASSERT_TRUE(messenger_app::swarm_routing::testing::store_swarm_of_bases(db, {also_refusing.base()}));
  // None took it: the own relay's refusal is the answer.
  EXPECT_EQ(publish_request_card(db, refusing.base(), messenger_app::testing::kTransport).error(),
            "QuotaExceeded");
}

}  // namespace
}  // namespace messenger_app::registration
