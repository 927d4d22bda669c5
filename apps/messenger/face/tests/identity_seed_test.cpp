// The identity seed the desktop holds as an opaque value: made, read back from its phrase and from
// the profile's store by the core, and the checks that keep Main and Vazovo identities apart.
#include <gtest/gtest.h>

#include "blake3/blake3.h"
#include "core_crypto/root_kdf.h"
#include "core_crypto/signatures.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"
#include "messenger_vault/seed.h"

namespace messenger_app::face {
namespace {

namespace root_kdf = core_crypto::root_kdf;

// Builds a repeatable seed of 32 consecutive byte values: a fill of 5 gives 5, 6 and so on up to
// 36. Different fills differ in every byte, so tests can use the fill as the seed's name.
messenger_vault::seed::IdentitySeed vault_seed(uint8_t fill) {
  base::Secret<32> bytes;
  for (size_t i = 0; i < 32; ++i) bytes.span()[i] = uint8_t(fill + i);
  return messenger_vault::seed::IdentitySeed(std::move(bytes));
}
// The same bytes as vault_seed with the same fill, in the face's own type. They are cloned because
// the vault seed is a temporary that is gone once the statement ends.
IdentitySeed face_seed(uint8_t fill) { return IdentitySeed(vault_seed(fill).bytes().clone()); }

TEST(IdentitySeed, PhraseAndStoredSeed) {
  Profiles& profiles = core_session().profiles();
  auto phrase = profiles.seed_phrase(face_seed(5));
  // The vault's own wording of the same bytes is the reference, so the face can't drift to another
  // phrase and still pass by reading back its own.
  EXPECT_EQ(phrase, vault_seed(5).to_mnemonic());
  auto read = profiles.seed_of_phrase(base::as_text(phrase.view()));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == face_seed(5));
  EXPECT_FALSE(*read == face_seed(6));
  // Three words are too few for a phrase, and the answer is an empty optional, not a seed made of
  // what was given.
  EXPECT_FALSE(profiles.seed_of_phrase("abandon abandon abandon").has_value());
  EXPECT_FALSE(profiles.fresh_seed() == profiles.fresh_seed());

  messenger_app::testing::TempDir dir;
  // The database has to exist under this key before open_profile is called with the same one.
  messenger_app::testing::make_profile_database(dir.path(), messenger_app::testing::test_key(1));
  auto profile = MUST(profiles.open_profile(dir.path(), messenger_app::testing::test_key(1)));
  EXPECT_EQ(profiles.stored_identity_seed(profile).state, StoredSeedState::Absent);
  // 31 bytes, one short of a seed: a blob of the wrong size is reported as such and is not taken
  // for an absent one.
  ASSERT_TRUE(messenger_store::put_blob(store_of(profile), "identity_seed", base::Bytes(31, 1)));
  EXPECT_EQ(profiles.stored_identity_seed(profile).state, StoredSeedState::WrongLength);
  // Written under the same name, so this replaces the short blob and the next read finds 32 bytes.
  ASSERT_TRUE(
      messenger_store::put_blob(store_of(profile), "identity_seed", vault_seed(5).bytes().view()));
  auto stored = profiles.stored_identity_seed(profile);
  ASSERT_EQ(stored.state, StoredSeedState::Held);
  EXPECT_TRUE(*stored.seed == face_seed(5));
}

TEST(IdentitySeed, AVazovoRootMustNotBeTheMainOne) {
  Profiles& profiles = core_session().profiles();
  // Both refusals below must give this same kind and the words that root_kdf has for the case.
  const Error same{ProfilesError::SameRootAsMain,
                   root_kdf::display({.kind = root_kdf::ProfileDeriveError::Kind::GhostSameAsMain})};
  EXPECT_EQ(profiles.refuse_same_root(face_seed(1), face_seed(1)).error(), same);
  EXPECT_TRUE(profiles.refuse_same_root(face_seed(1), face_seed(2)).has_value());

  // Derived directly through root_kdf, so the face's fingerprint is compared with one it didn't
  // compute.
  auto fingerprint =
      root_kdf::derive_main(vault_seed(1).main_root_ikm().view()).identity_fingerprint();
  EXPECT_EQ(profiles.main_root_fingerprint(face_seed(1)), fingerprint);
  // The match stands second, after a default-made entry, so a check that looked only at the first
  // would miss it.
  const std::vector<MainRootFingerprint> remembered{MainRootFingerprint{}, fingerprint};
  EXPECT_EQ(profiles.refuse_remembered_root(face_seed(1), remembered).error(), same);
  EXPECT_TRUE(profiles.refuse_remembered_root(face_seed(2), remembered).has_value());
}

TEST(IdentitySeed, DescriptorKeysOfThePhrase) {
  Profiles& profiles = core_session().profiles();
  // Two keys of one seed: key_a comes from the main root, key_b from the registration derivation
  // for the Private compartment at index 0. The rows below expect the main key to match in either
  // compartment, but key_b only in its own.
  auto key_a = core_crypto::signatures::KeyPair::from_bytes(
      root_kdf::derive_main(vault_seed(3).main_root_ikm().view()).secret().view());
  auto key_b = registration::reg_identity_compartment(
      vault_seed(3).bytes().view(), messenger_vault::seed::Compartment::Private, 0);
  // Makes a descriptor that agrees with itself: the fingerprint is the hash of the raw public key.
  // With upper set, only the key's hex digits are capitalised, which leaves the fingerprint as it
  // was.
  auto descriptor_of = [](const std::array<uint8_t, 32>& pub, bool upper) {
    ProfileDescriptorV2 d;
    d.identity_pub_hex = base::to_hex(pub);
    d.identity_fingerprint_hex = base::to_hex(blake3::hash(pub));
    if (upper)
      for (char& c : d.identity_pub_hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    return d;
  };
  auto tampered = descriptor_of(key_a.public_key_bytes(), false);
  // Picks a digit sure to differ from the present one: a '0' becomes '1', anything else becomes
  // '0'.
  tampered.identity_fingerprint_hex[0] = tampered.identity_fingerprint_hex[0] == '0' ? '1' : '0';
  auto short_key = descriptor_of(key_a.public_key_bytes(), false);
  // An odd number of digits can't be whole bytes, so the key is unreadable and the expected answer
  // is CannotTell, not No.
  short_key.identity_pub_hex.pop_back();
  struct Row {
    const char* name;
    ProfileDescriptorV2 descriptor;
    uint8_t seed_fill;
    uint8_t mode_tag;
    Compartment compartment;
    SeedMatch expected;
  } rows[] = {
      {"the main key", descriptor_of(key_a.public_key_bytes(), false), 3, 1, Compartment::Private,
       SeedMatch::Yes},
      {"the main key in capitals", descriptor_of(key_a.public_key_bytes(), true), 3, 1,
       Compartment::Open, SeedMatch::Yes},
      {"the legacy key", descriptor_of(key_b.public_key_bytes(), false), 3, 0,
       Compartment::Private, SeedMatch::Yes},
      {"the legacy key of another compartment", descriptor_of(key_b.public_key_bytes(), false), 3,
       1, Compartment::Open, SeedMatch::No},
      {"another phrase", descriptor_of(key_a.public_key_bytes(), false), 4, 1,
       Compartment::Private, SeedMatch::No},
      {"a fingerprint that does not agree", tampered, 3, 1, Compartment::Private,
       SeedMatch::CannotTell},
      {"a key one digit short", short_key, 3, 1, Compartment::Private, SeedMatch::CannotTell},
  };
  // No means a sound descriptor of some other seed; CannotTell means the descriptor itself doesn't
  // hold together, whatever the seed.
  for (const Row& row : rows)
    EXPECT_EQ(profiles.descriptor_matches_seed(row.descriptor, face_seed(row.seed_fill),
                                               row.mode_tag, row.compartment),
              row.expected)
        << row.name;
}

}  // namespace
}  // namespace messenger_app::face
