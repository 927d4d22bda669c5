// Welcome messages and joining against the official welcome and passive-client-welcome vectors,
// and every structure of the official messages vectors read and written back byte for byte.
#include "mls/welcome.h"

#include <gtest/gtest.h>

#include "mls/framing.h"
#include "mls/group.h"
#include "mls/provider.h"
#include "vectors.h"

namespace mls {
namespace {

using testing::hex;
using testing::hex_of;

// The vectors wrap the key package in an MlsMessage; std::get throws if the message holds anything
// else.
KeyPackage key_package_of(const testing::Vector& value) {
  auto message = MUST(MlsMessage::decode(hex(value)));
  return std::get<KeyPackage>(message.message);
}

// Follows a joiner's steps by hand: the init key opens the group secrets, these open the group
// info, and the joiner secret with the group context gives the epoch's keys. Recomputing the
// confirmation tag ties the steps together, since a wrong secret or context would give another
// tag.
TEST(MlsWelcome, OfficialWelcome) {
  for (const auto& v : testing::load_vectors("welcome.json")) {
    const auto kp = key_package_of(v["key_package"]);
    auto message = MUST(MlsMessage::decode(hex(v["welcome"])));
    const auto& welcome = std::get<Welcome>(message.message);
    auto secrets = MUST(open_group_secrets(welcome, kp.ref(), hex(v["init_priv"])));
    auto info = MUST(open_group_info(welcome, secrets));
    EXPECT_TRUE(info.verify(hex(v["signer_pub"])).has_value());
    auto schedule =
        epoch_secrets(secrets.joiner_secret.view(), no_psk_secret(), info.group_context.encoded());
    EXPECT_EQ(confirmation_tag(schedule.confirmation_key.view(),
                               info.group_context.confirmed_transcript_hash),
              info.confirmation_tag);

    // The two failures differ. With a wrong init key the entry for this key package is found but
    // does not open; with a wrong reference no entry is found, even though the key is right.
    auto other_init = hex(v["init_priv"]);
    other_init[5] ^= 1;
    EXPECT_EQ(open_group_secrets(welcome, kp.ref(), other_init).error(), Error::DecryptionFailed);
    auto other_ref = kp.ref();
    other_ref[0] ^= 1;
    EXPECT_EQ(open_group_secrets(welcome, other_ref, hex(v["init_priv"])).error(),
              Error::NoMatchingKeyPackage);
  }
}

// Runs the same joining through Group and a Provider, and compares the epoch authenticator, a
// value derived from the epoch's secrets, with the official one.
TEST(MlsWelcome, OfficialPassiveClientsJoin) {
  size_t joined = 0;
  for (const auto& v : testing::load_vectors("passive-client-welcome.json")) {
    if (!v["external_psks"].empty()) continue;  // pre-shared keys are not supported here
    Provider provider;
    const auto kp = key_package_of(v["key_package"]);
    // Join receives no private keys as arguments, so the signing key and the key package's secrets
    // have to be in the provider beforehand.
    provider.store_signer(MUST(SignatureKeyPair::from_private(hex(v["signature_priv"]))));
    store_key_package(provider, kp, hex(v["init_priv"]), hex(v["encryption_priv"]));
    std::optional<RatchetTree> tree;
    // A null here leaves the optional empty and join gets a null pointer, so the tree has to come
    // from the Welcome itself.
    if (!v["ratchet_tree"].is_null()) tree = MUST(RatchetTree::decode(hex(v["ratchet_tree"])));
    auto group = Group::join(provider, hex(v["welcome"]), {}, tree ? &*tree : nullptr);
    ASSERT_TRUE(group.has_value()) << display(group.error());
    EXPECT_EQ(hex_of(group->epoch_authenticator()),
              v["initial_epoch_authenticator"].get<std::string>());
    EXPECT_FALSE(key_package_secrets(provider, kp.ref())) << "the key package is used up";
    // Stored, and read back the same.
    auto loaded = MUST(Group::load(provider, group->group_id()));
    EXPECT_EQ(hex_of(loaded.epoch_authenticator()),
              v["initial_epoch_authenticator"].get<std::string>());
    // A second join of the same Welcome finds no key package.
    EXPECT_EQ(Group::join(provider, hex(v["welcome"]), {}, tree ? &*tree : nullptr).error(),
              Error::NoMatchingKeyPackage);
    ++joined;
  }
  // Vectors with external keys are skipped above; without this count the test would also pass if
  // every one of them were skipped.
  EXPECT_EQ(joined, 4u);
}

// For structures that decode from a Reader. A failed ASSERT returns from this helper only, so the
// calling test goes on with its next structure.
template <class T>
void round_trip(const testing::Vector& value) {
  auto bytes = hex(value);
  Reader r(bytes);
  auto decoded = T::decode(r);
  ASSERT_TRUE(decoded.has_value()) << display(decoded.error());
  // Decoding stops where the structure ends, so leftover bytes have to be ruled out separately.
  ASSERT_TRUE(r.finish().has_value());
  Writer w;
  decoded->encode(w);
  EXPECT_EQ(w.bytes(), bytes);
}

// A proposal body in the vectors comes without its type.
void proposal_round_trip(uint16_t type, const testing::Vector& value) {
  // Puts the type in front as two big-endian bytes, 00 01 for an add, because Proposal::decode
  // reads it to choose the body. The comparison at the end is therefore with the prefixed bytes,
  // not with the vector's own.
  Writer typed;
  typed.u16(type);
  typed.raw(hex(value));
  Reader r(typed.bytes());
  auto decoded = Proposal::decode(r);
  ASSERT_TRUE(decoded.has_value()) << type << ": " << display(decoded.error());
  ASSERT_TRUE(r.finish().has_value());
  EXPECT_EQ(decoded->encoded(), typed.bytes());
}

TEST(MlsWelcome, OfficialMessagesRoundTrip) {
  for (const auto& v : testing::load_vectors("messages.json")) {
    for (const char* name :
         {"mls_welcome", "mls_group_info", "mls_key_package", "public_message_application",
          "public_message_proposal", "public_message_commit", "private_message"}) {
      SCOPED_TRACE(name);
      auto bytes = hex(v[name]);
      // Takes the whole buffer instead of a Reader, so there is no finish call to make here.
      auto message = MlsMessage::decode(bytes);
      ASSERT_TRUE(message.has_value()) << display(message.error());
      EXPECT_EQ(message->encode(), bytes);
    }
    auto tree = MUST(RatchetTree::decode(hex(v["ratchet_tree"])));
    EXPECT_EQ(hex_of(tree.encode()), v["ratchet_tree"].get<std::string>());
    {
      auto bytes = hex(v["group_secrets"]);
      Reader r(bytes);
      auto secrets = MUST(GroupSecrets::decode(r));
      EXPECT_TRUE(r.finish().has_value());
      EXPECT_EQ(hex_of(secrets.encode().view()), hex_of(bytes));
    }
    // Each number must fit the body beside it, or the bytes would be read as another kind of
    // proposal.
    proposal_round_trip(1, v["add_proposal"]);
    proposal_round_trip(2, v["update_proposal"]);
    proposal_round_trip(3, v["remove_proposal"]);
    proposal_round_trip(4, v["pre_shared_key_proposal"]);
    proposal_round_trip(5, v["re_init_proposal"]);
    proposal_round_trip(6, v["external_init_proposal"]);
    proposal_round_trip(7, v["group_context_extensions_proposal"]);
    round_trip<Commit>(v["commit"]);
  }
}

}  // namespace
}  // namespace mls
