/*
 * Pins the derivation of identities, roots, salts and mailbox values from fixed seeds, and the
 * rules that refuse bad input. Three constant byte patterns feed the derivation tests, which
 * compare results with frozen hex, with each other or with exact error values. Derived secrets
 * come first, then provisioning and the check of stored profile tags, then backup domain labels
 * and decimal output. Fallible calls return a result, and the tests make sure which side it holds
 * before they read the value or the error. The Russian error texts are compared whole, so a change
 * of wording fails here.
 */
#include "core_crypto/root_kdf.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace {

using namespace core_crypto::root_kdf;
using Kind = ProfileDeriveError::Kind;

// Seeds 00 01 .. 3f and 40 41 .. 7f; pair root a0 a1 .. bf.
std::array<uint8_t, 64> counting_seed(uint8_t first) {
  std::array<uint8_t, 64> seed;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(first + i);
  return seed;
}
const std::array<uint8_t, 64> kSeed = counting_seed(0x00);
const std::array<uint8_t, 64> kGhostSeed = counting_seed(0x40);
const std::array<uint8_t, 32> kPairRoot = [] {
  std::array<uint8_t, 32> root;
  for (size_t i = 0; i < root.size(); ++i) root[i] = static_cast<uint8_t>(0xa0 + i);
  return root;
}();

// Accepts a Secret of any size, as N is deduced from the argument. Plain byte results, such as
// those of derive_pair_mailbox, go to base::to_hex directly.
template <size_t N>
std::string hex(const base::Secret<N>& secret) {
  return base::to_hex(secret.view());
}

// Expected values are HKDF-SHA256 with salt "PLUMET/cove/v3", frozen from Python's hmac.
TEST(RootKdf, KnownAnswers) {
  struct Case {
    const char* what;
    // Owns its text, since hex() returns a temporary; `expected` can be a view because it refers
    // to a string literal.
    std::string actual;
    std::string_view expected;
  };
  // The derivations run while this array is built, before the first comparison. The large mailbox
  // index has eight different bytes, so a swapped byte order or a cut to 32 bits would change the
  // result.
  const Case cases[] = {
      {"main, rotation 0", hex(derive_main(kSeed).secret()),
       "a91794ef21854dabab0d4a42abac0e01f27bb4ded85af0f47e4d2ed174d922be"},
      {"main, rotation 1", hex(derive_main_at_rotation(kSeed, 1).secret()),
       "08b2a2f631c8b1df9da0341488b53d7c8c888c973e3632fe3bb6164d7ca53ce7"},
      {"main, rotation 7", hex(derive_main_at_rotation(kSeed, 7).secret()),
       "5acf490de71ce3baae2271e3f8f4f29f5295c3e40dd18ba908a24140249b1c86"},
      {"ghost-linked, rotation 0", hex(derive_ghost_linked_at_rotation(kSeed, 0).secret()),
       "de444186f9b06010df813be32ccb6db6dddba085540d2050234e75fabbb3abb1"},
      {"ghost-linked, rotation 2", hex(derive_ghost_linked_at_rotation(kSeed, 2).secret()),
       "428f9fe3937117a77e23a97c482bbbb71ecb5dd5f527e2ea724b9240d8d507c1"},
      {"backup root", hex(derive_backup(kSeed)),
       "0f8397eec3af73ddaeea0d553951dd4969c3dfd85f945894214477f37b965fd0"},
      {"wallet root", hex(derive_wallet(kSeed)),
       "23d156c49fb2a132dd5f36163ca5a16f7243cdfed116fa757e1f9b26adfbb527"},
      {"registration salt, mode 1, rotation 0", hex(MUST(derive_registration_salt(kSeed, 1, 0))),
       "d00e5c26699ab6f11b1496ba58e19e6364494394593bd34b673c9bcf066feb76"},
      {"registration salt, mode 2, rotation 3", hex(MUST(derive_registration_salt(kSeed, 2, 3))),
       "ec7bec3486057c492ce2595b3b043b56b793dcc857d44d03c9b6a1974125f597"},
      {"mailbox routing key", hex(derive_mailbox_routing_key(kPairRoot)),
       "ed8398f886e63f042d9cb6b8646fc68d4e2da7860ac9e8ec228e6b640e2f2b8a"},
      {"pair mailbox 0", base::to_hex(derive_pair_mailbox(kPairRoot, 0)),
       "6e800d12505b7659181e4825fbcf826dbb06c3111ffada8ff2bcccc48d2469ef"},
      {"pair mailbox 0x0102030405060708",
       base::to_hex(derive_pair_mailbox(kPairRoot, 0x0102030405060708)),
       "958ff8e136e09e061b5e58d868079ce819137656254886be8e11adf37f03ea97"},
      {"pair mailbox key", hex(derive_pair_mailbox_key(kPairRoot)),
       "96024f474c858979308c766c3ac693ed7b76892e7b763f5a8ad6fb05a34bf322"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(RootKdf, IdentityFingerprintIsBlake3OfTheSecret) {
  // b3sum of the 32 bytes of the rotation-0 main identity above.
  EXPECT_EQ(base::to_hex(derive_main(kSeed).identity_fingerprint()),
            "7b12a822e8c72b902c15a30984bbd850b210f50acb90faf230e1a3268befe6b5");
}

TEST(RootKdf, IdentityTagsAndRotationZero) {
  auto main = derive_main(kSeed);
  EXPECT_EQ(main.kind(), ProfileKind::Main);
  EXPECT_EQ(main.mode(), DerivationMode::IdentityV1);
  EXPECT_EQ(main.root_source(), RootSource::MainPhrase);
  // Rotation 0 must equal the call without a rotation. Together with the next check this ties
  // three paths to one secret, so a caller that moves from one to another keeps existing
  // identities.
  EXPECT_TRUE(main.secret() == derive_main_at_rotation(kSeed, 0).secret());
  EXPECT_TRUE(main.secret() ==
              derive_identity_rotation(kSeed, kMainIdentityLabel, kMainIdentityRotationLabel, 0));

  // A linked ghost is a Ghost profile, yet its root source is the main phrase, as it is derived
  // from the main seed. An independent ghost reports a different mode and source.
  auto linked = derive_ghost_linked_at_rotation(kSeed, 1);
  EXPECT_EQ(linked.kind(), ProfileKind::Ghost);
  EXPECT_EQ(linked.mode(), DerivationMode::GhostLinkedV1);
  EXPECT_EQ(linked.root_source(), RootSource::MainPhrase);
}

TEST(RootKdf, RegistrationSaltAlwaysCarriesTheRotation) {
  // HKDF over the bare label, without BE32(0).
  EXPECT_NE(hex(MUST(derive_registration_salt(kSeed, 1, 0))),
            "23cc1c8f022c770ca9d15689a372f80693778d51513d83f4544d9b2d0bd621c8");
  // The label is followed by rotation 0 as four zero bytes. The count constructor of std::string
  // is needed, because a string built from a literal of nulls would end at the first one and add
  // no bytes.
  EXPECT_TRUE(MUST(derive_registration_salt(kSeed, 1, 0)) ==
              derive_root_domain(kSeed, base::as_bytes(std::string(kRegistrationSaltLabel) +
                                                       std::string(4, '\0'))));
}

TEST(RootKdf, RegistrationSaltRefusesLegacyAndUnknownModes) {
  // Mode 0 is a known tag, the legacy one, so it gets its own error kind instead of
  // UnrecognisedTag.
  auto legacy = derive_registration_salt(kSeed, 0, 0);
  ASSERT_FALSE(legacy.has_value());
  EXPECT_EQ(legacy.error().kind, Kind::LegacyImportRefused);
  // 3 is the first value above the known modes 0 to 2, and 0xff is the largest a byte can hold;
  // the error must carry the refused byte.
  for (uint8_t mode : {3, 0xff}) {
    auto unknown = derive_registration_salt(kSeed, mode, 0);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), (ProfileDeriveError{.kind = Kind::UnrecognisedTag, .value = mode}));
  }
}

TEST(RootKdf, IndependentGhost) {
  // The expected secret is the main identity of the second seed, so the first one adds nothing to
  // it. The first seed serves to detect a ghost that would equal the main profile, as the second
  // call below shows.
  auto ghost = provision_ghost_independent(kSeed, kGhostSeed);
  ASSERT_TRUE(ghost.has_value());
  EXPECT_EQ(ghost->kind(), ProfileKind::Ghost);
  EXPECT_EQ(ghost->mode(), DerivationMode::IdentityV1);
  EXPECT_EQ(ghost->root_source(), RootSource::IndependentGhostPhrase);
  // The main identity of the ghost's own seed (Python's hmac).
  EXPECT_EQ(hex(ghost->secret()),
            "6410030ef75ff15aee66b3c417e4ea7199f7c93b45e613fddaf3590ef51cadd6");

  auto same = provision_ghost_independent(kSeed, kSeed);
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().kind, Kind::GhostSameAsMain);
}

TEST(RootKdf, ValidatePersisted) {
  struct Case {
    const char* what;
    uint16_t mode_version, scheme_version;
    uint8_t kind, mode, root_source;
    std::optional<ProfileDeriveError> error;
  };
  using K = ProfileKind;
  using M = DerivationMode;
  using R = RootSource;
  // The rows fix the order of the checks by putting later faults in the same row: mode version,
  // scheme version, then the tags for kind, mode and root source. For example 1, 1, 1, 3, 9 must
  // report value 3 from the mode, not 9 from the source. The legacy rows accept mode 0 with
  // sources 3 and 2, yet source 4 is still refused, so the tag check also applies to legacy
  // profiles.
  const Case cases[] = {
      {"main identity", 1, 1, 1, 1, 1, std::nullopt},
      {"independent ghost", 1, 1, 2, 1, 2, std::nullopt},
      {"linked ghost", 1, 1, 2, 2, 1, std::nullopt},
      {"legacy main, any source", 1, 1, 1, 0, 3, std::nullopt},
      {"legacy ghost, any source", 1, 1, 2, 0, 2, std::nullopt},
      {"main + ghost-linked", 1, 1, 1, 2, 1,
       ProfileDeriveError{
           .kind = Kind::InvalidPair, .profile_kind = K::Main, .mode = M::GhostLinkedV1}},
      {"ghost identity from the main phrase", 1, 1, 2, 1, 1,
       ProfileDeriveError{.kind = Kind::InvalidRootSource,
                          .profile_kind = K::Ghost,
                          .mode = M::IdentityV1,
                          .root_source = R::MainPhrase}},
      {"main identity from a ghost phrase", 1, 1, 1, 1, 2,
       ProfileDeriveError{.kind = Kind::InvalidRootSource,
                          .profile_kind = K::Main,
                          .mode = M::IdentityV1,
                          .root_source = R::IndependentGhostPhrase}},
      {"linked ghost from legacy import", 1, 1, 2, 2, 3,
       ProfileDeriveError{.kind = Kind::InvalidRootSource,
                          .profile_kind = K::Ghost,
                          .mode = M::GhostLinkedV1,
                          .root_source = R::LegacyImport}},
      {"mode version first, before bad tags", 2, 0, 0, 9, 9,
       ProfileDeriveError{.kind = Kind::UnrecognisedModeVersion, .value = 2}},
      {"scheme 0", 1, 0, 0, 9, 9, ProfileDeriveError{.kind = Kind::UnsupportedScheme, .value = 0}},
      {"kind 0", 1, 1, 0, 9, 9, ProfileDeriveError{.kind = Kind::UnrecognisedTag, .value = 0}},
      {"kind 3", 1, 1, 3, 1, 1, ProfileDeriveError{.kind = Kind::UnrecognisedTag, .value = 3}},
      {"mode 3", 1, 1, 1, 3, 9, ProfileDeriveError{.kind = Kind::UnrecognisedTag, .value = 3}},
      {"root source 0", 1, 1, 1, 1, 0,
       ProfileDeriveError{.kind = Kind::UnrecognisedTag, .value = 0}},
      {"root source 4", 1, 1, 1, 0, 4,
       ProfileDeriveError{.kind = Kind::UnrecognisedTag, .value = 4}},
  };
  for (const auto& c : cases) {
    auto result =
        validate_persisted(c.mode_version, c.scheme_version, c.kind, c.mode, c.root_source);
    if (c.error) {
      // The error may be read only when no value is held, so this must stop the test first; the
      // row's name tells where it stopped.
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(result.has_value()) << c.what;
      // The casts are applied to tags that validation has accepted, so they name known
      // enumerators. The versions must come back as given.
      EXPECT_EQ(*result, (PersistedDerivation{c.mode_version, c.scheme_version, K(c.kind),
                                              M(c.mode), R(c.root_source)}))
          << c.what;
    }
  }
}

TEST(RootKdf, ProfileDeriveErrorTexts) {
  using K = ProfileKind;
  using M = DerivationMode;
  using R = RootSource;
  // Adjacent literals join without a separator, so the space at the end of a piece belongs to the
  // expected text. The refused pair is printed from profile_kind and mode.
  EXPECT_EQ(display(ProfileDeriveError{
                .kind = Kind::InvalidPair, .profile_kind = K::Main, .mode = M::GhostLinkedV1}),
            "недопустимая пара Main+GhostLinkedV1: разрешены "
            "Main+IdentityV1, Ghost+IdentityV1, Ghost+GhostLinkedV1 (Э40)");
  EXPECT_EQ(display(ProfileDeriveError{.kind = Kind::InvalidRootSource,
                                       .profile_kind = K::Ghost,
                                       .mode = M::IdentityV1,
                                       .root_source = R::MainPhrase}),
            "недопустимый root_source MainPhrase для Ghost+IdentityV1: "
            "разрешены Main+IdentityV1+MainPhrase, "
            "Ghost+IdentityV1+IndependentGhostPhrase, "
            "Ghost+GhostLinkedV1+MainPhrase (Э40)");
  EXPECT_EQ(display(ProfileDeriveError{.kind = Kind::UnrecognisedModeVersion, .value = 2}),
            "неизвестная profile_mode_version 2 (ожидалась 1) — отказ");
  EXPECT_EQ(display(ProfileDeriveError{.kind = Kind::UnsupportedScheme, .value = 0}),
            "профиль записан схемой деривации 0, эта сборка умеет только "
            "1 — отказ. Схема 0 — это ЛЕГАСИ: по решению P1-08 ответ на "
            "неё R2-reset (свежая инициализация), декодер legacy-v0 "
            "намеренно не строится. Если такой профиль реально существует "
            "— это новая задача, а не потеря данных");
  // The text gives the number but not the field it came from: kind 0 and root source 0 read the
  // same.
  EXPECT_EQ(display(ProfileDeriveError{.kind = Kind::UnrecognisedTag, .value = 0}),
            "неизвестный persisted-тег 0");
  EXPECT_EQ(display(ProfileDeriveError{.kind = Kind::GhostSameAsMain}),
            "корень Independent-Призрака даёт ТУ ЖЕ личность, что "
            "Основная — та же фраза; независимый Призрак обязан иметь "
            "свою вторую фразу");
  EXPECT_EQ(display(ProfileDeriveError{.kind = Kind::LegacyImportRefused}),
            "legacy-импорт не поддерживается, и это РАТИФИЦИРОВАННЫЙ "
            "ответ (P1-08), а не недоделка: профилей схемы 0 эта сборка "
            "никогда не писала, старой деривации в коде нет, и декодер "
            "строился бы для формата, которого ни один наш профиль не "
            "имеет. Ответ — R2-reset (свежая инициализация). Обнаружится "
            "настоящий профиль схемы 0 — это новая задача, а не потеря "
            "данных");
}

TEST(RootKdf, BackupDomainLabel) {
  struct Case {
    BackupDomain domain;
    std::string_view suffix;
  };
  // Networks 0, 1 and 2 become mainnet, testnet and devnet. Profile kind 1 gives main, while 2 and
  // also 0 give ghost. The first row, traced with epoch 2, ends in
  // network/devnet/profile/main/account/7, which is the order of the label and not of the fields.
  // The last account is the largest uint32_t and must print unsigned.
  const Case cases[] = {
      {{.account = 7, .network = 2, .profile_kind = 1}, "devnet/profile/main/account/7"},
      {{.account = 2, .network = 1, .profile_kind = 2}, "testnet/profile/ghost/account/2"},
      {{.account = 0, .network = 0, .profile_kind = 0}, "mainnet/profile/ghost/account/0"},
      {{.account = 4294967295u, .network = 0, .profile_kind = 1},
       "mainnet/profile/main/account/4294967295"},
  };
  for (const auto& c : cases) {
    auto label = c.domain.label(2);
    ASSERT_TRUE(label.has_value()) << c.suffix;
    EXPECT_EQ(*label, "TAVRIN/root/v1/backup/epoch/2/network/" + std::string(c.suffix));
  }

  BackupDomain domain{.account = 7, .network = 2, .profile_kind = 1};
  // Epochs 0 and 1 have no domain label, so network, profile and account could not be expressed.
  // The call is refused instead of dropping them silently.
  for (uint32_t epoch : {0u, 1u}) {
    auto label = domain.label(epoch);
    ASSERT_FALSE(label.has_value());
    EXPECT_EQ(label.error(),
              (BackupEpochError{.kind = BackupEpochError::Kind::NoDomain, .epoch = epoch}));
  }
  // Above the highest known epoch nothing is guessed: 3 is the first value past 2, 4294967295 is
  // the last possible one, and the error reports both the requested epoch and the limit.
  for (uint32_t epoch : {3u, 4294967295u}) {
    auto label = domain.label(epoch);
    ASSERT_FALSE(label.has_value());
    EXPECT_EQ(label.error(),
              (BackupEpochError{
                  .kind = BackupEpochError::Kind::Unratified, .epoch = epoch, .highest_known = 2}));
  }
}

TEST(RootKdf, BackupDomainRefusesUnknownNetwork) {
  // 3 is the first number after devnet, which is 2. A fallback to some known network would let two
  // domains share one label.
  for (uint8_t network : {3, 0xff}) {
    auto label = BackupDomain{.account = 1, .network = network, .profile_kind = 1}.label(2);
    ASSERT_FALSE(label.has_value());
    EXPECT_EQ(label.error(), (BackupEpochError{.kind = BackupEpochError::Kind::UnknownNetwork,
                                               .network = network}));
  }
  // The epoch is judged first, as for every other domain.
  auto label = BackupDomain{.account = 1, .network = 3, .profile_kind = 1}.label(1);
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(label.error().kind, BackupEpochError::Kind::NoDomain);
}

TEST(RootKdf, BackupEpochErrorTexts) {
  using E = BackupEpochError;
  EXPECT_EQ(display(E{.kind = E::Kind::ZeroEpoch}),
            "эпоха backup-домена не может быть нулём: 0 означает «эпохи "
            "нет», первая эпоха — 1");
  // The sentence uses `epoch` twice, as the start of the refused step and as the bound at its end:
  // from 2 to 1 is refused, and a step must go strictly above 2.
  EXPECT_EQ(display(E{.kind = E::Kind::NotMonotonic, .epoch = 2, .to = 1}),
            "эпоха backup-домена монотонна: из 2 нельзя перейти в 1 — "
            "понижение и повтор запрещены, допустимо только строго больше "
            "2");
  EXPECT_EQ(display(E{.kind = E::Kind::Unratified, .epoch = 3, .highest_known = 2}),
            "эпоха 3 не ратифицирована: эта сборка умеет эпохи по 2 "
            "включительно (лист REC-CRYPTO-EPOCH-DOMAINS-001, ворота "
            "D-233). Ключ не выводится — это отказ, а не потеря данных");
  EXPECT_EQ(display(E{.kind = E::Kind::DomainRequired, .epoch = 2}),
            "эпоха 2 несёт домены сети/профиля/аккаунта (D-413): её ключ "
            "выводится только derive_backup_in_domain, без доменов — "
            "отказ");
  EXPECT_EQ(display(E{.kind = E::Kind::NoDomain, .epoch = 1}),
            "эпоха 1 доменов не несёт: её ключ — прежний "
            "TAVRIN/root/v1/backup, общий для всех сетей; домены — с "
            "эпохи 2");
  EXPECT_EQ(display(E{.kind = E::Kind::UnknownNetwork, .network = 3}),
            "неизвестная сеть backup-домена 3: известны 0 (mainnet), 1 (testnet) и 2 (devnet) — "
            "отказ");
}

TEST(RootKdf, PushDecimal) {
  // 0 must give one digit, which a loop that stops at zero would miss. 10 and 1000000 guard the
  // trailing zeros, and 4294967295 has ten digits, the most a uint32_t can need.
  const std::pair<uint32_t, std::string_view> cases[] = {
      {0, "0"}, {7, "7"}, {10, "10"}, {1000000, "1000000"}, {4294967295u, "4294967295"}};
  for (const auto& [value, text] : cases) {
    // The buffer starts with text to show that the digits are appended and what was there is kept.
    base::Bytes out = base::to_bytes("n=");
    push_decimal_u32(out, value);
    EXPECT_EQ(base::as_text(out), "n=" + std::string(text));
  }
}

}  // namespace
