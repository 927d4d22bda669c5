/*
 * Exercises how a relay chooses, saves and looks up its own signed descriptor in the metadata
 * entries of its store. Preparation weighs the saved descriptor against the registry's copy,
 * reuses one that still fits the settings, and otherwise signs a new one under a higher number.
 * The history is a separate bounded list, used for lookups by anchor hash and not for numbering.
 * Expected results are compared as whole descriptors, exact JSON text or exact error text, so a
 * change in wording or encoding fails here too.
 */
#include "messenger_relay_server/announce_seq.h"

#include <gtest/gtest.h>

#include "descriptor_fixture.h"
#include "json/codec.h"

namespace messenger_relay_server {
namespace {

namespace seq = announce_seq;
using descriptor_testing::filled_key;
using descriptor_testing::private_store;
using descriptor_testing::reachable_settings;
using messenger_registration::descriptor::SignedRelayDescriptor;

// Seed byte of the relay whose state is under test. Descriptors and keys made from 0x55 play the
// foreign relay.
constexpr uint8_t kOwn = 0x31;

// Returns the raw saved text so that tests can compare exact bytes. A missing entry and an empty
// one both come back as an empty string, so tests that must tell them apart read the entry
// directly.
std::string saved_text(messenger_relay_store::RelayStore& store) {
  auto value = store.get_meta(seq::kSavedKey).value();
  return value ? std::string(base::as_text(*value)) : std::string();
}

// A descriptor of this relay signed straight from `settings` with `number`.
SignedRelayDescriptor issued(const announce::AnnounceSettings& settings, uint64_t number) {
  auto key = filled_key(kOwn);
  // Works on a copy so that the number is the sole difference from the caller's issuance; the
  // validity height and the next pin carry over.
  auto issuance = settings.issuance;
  issuance.seq = number;
  return SignedRelayDescriptor::sign_with(announce::descriptor_content(key, settings).value(),
                                          issuance, key)
      .value();
}

// With neither a saved descriptor nor a registry copy, numbering starts at 1.
TEST(OwnDescriptor, FirstPreparationSignsOneAndThenKeepsIt) {
  auto store = private_store();
  auto key = filled_key(kOwn);
  auto settings = reachable_settings();
  auto first = seq::prepare_descriptor(store, key, settings, std::nullopt).value();
  EXPECT_EQ(first.seq, 1u);
  EXPECT_EQ(first.version, 30);
  EXPECT_EQ(first.valid_until_height, 20220u);
  EXPECT_TRUE(first.verify());
  EXPECT_EQ(saved_text(store), wire_json::to_json(first));
  // The first preparation saves its descriptor but leaves the history empty. The entry turns up
  // after the second call, which finds a saved descriptor to keep.
  EXPECT_TRUE(seq::descriptor_history(store).empty());

  // Unchanged settings must give the same bytes under the same number, so repeating a preparation
  // does not use up a sequence number.
  auto second = seq::prepare_descriptor(store, key, settings, std::nullopt).value();
  EXPECT_EQ(wire_json::to_json(second), wire_json::to_json(first));
  ASSERT_EQ(seq::descriptor_history(store).size(), 1u);
  EXPECT_EQ(seq::descriptor_history(store)[0], first);
  EXPECT_EQ(seq::saved_descriptor(store, key).value(), first);
}

// The higher-numbered copy is reused when its content and validity height match the current
// settings; otherwise the new number is one above the higher of the two. With 9 saved and 7 in the
// registry, unchanged settings keep 9 and a renamed relay gets 10.
TEST(OwnDescriptor, SequenceChoiceAgainstTheRegistryCopy) {
  auto settings = reachable_settings();
  auto relabelled = settings;
  // The label belongs to the signed content, so a rename alone makes an earlier descriptor unfit.
  relabelled.label = "relay-renamed";
  auto later_height = settings;
  // The height is part of the issuance, not of the content. Moving it must still produce a new
  // descriptor: saved number 4 becomes 5.
  later_height.issuance.valid_until_height = 30300;
  struct Case {
    const char* name;
    std::optional<uint64_t> saved;     // signed from `settings`
    std::optional<uint64_t> registry;  // signed from `registry_settings`
    announce::AnnounceSettings registry_settings;
    announce::AnnounceSettings now;
    uint64_t chosen_seq;
    bool registry_copy_chosen;
  };
  // The fifth row is the subtle one: the saved descriptor matches the current settings, yet the
  // registry holds different bytes under the same number 5. Reusing 5 would leave two descriptors
  // with one number, so 6 is expected.
  const Case cases[] = {
      {"registry copy fits", std::nullopt, 7, settings, settings, 7, true},
      {"registry copy does not fit", std::nullopt, 7, settings, relabelled, 8, false},
      {"saved above registry, changed", 9, 7, settings, relabelled, 10, false},
      {"saved above registry, unchanged", 9, 7, settings, settings, 9, false},
      {"same seq, different bytes", 5, 5, relabelled, settings, 6, false},
      {"validity height moved", 4, std::nullopt, settings, later_height, 5, false},
      {"registry ahead of saved and fits", 3, 6, settings, settings, 6, true},
  };
  auto key = filled_key(kOwn);
  for (const auto& c : cases) {
    auto store = private_store();
    if (c.saved) {
      // Writes the entry straight into the store, bypassing preparation, so that the row starts
      // from exactly the number it names.
      ASSERT_TRUE(
          store.put_meta(seq::kSavedKey, base::as_bytes(wire_json::to_json(issued(settings, *c.saved)))));
    }
    // Stays empty when the row has no registry copy, which is how preparation is told that there
    // is none.
    std::optional<SignedRelayDescriptor> floor;
    if (c.registry) floor = issued(c.registry_settings, *c.registry);
    auto chosen = seq::prepare_descriptor(store, key, c.now, floor);
    ASSERT_TRUE(chosen.has_value()) << c.name << ": " << announce::display(chosen.error());
    EXPECT_EQ(chosen->seq, c.chosen_seq) << c.name;
    // Compares whole descriptors, not numbers. Without a registry copy the left side is false, as
    // the sixth row expects.
    EXPECT_EQ(floor && *chosen == *floor, c.registry_copy_chosen) << c.name;
    EXPECT_EQ(chosen->descriptor, announce::descriptor_content(key, c.now).value()) << c.name;
    EXPECT_EQ(chosen->valid_until_height, c.now.issuance.valid_until_height) << c.name;
    // Whatever was chosen ends up saved, including a copy adopted from the registry, so the next
    // preparation numbers from it.
    EXPECT_EQ(saved_text(store), wire_json::to_json(*chosen)) << c.name;
  }
}

// A saved entry that cannot be used is an error, not a reason to start over: signing afresh could
// repeat a number already given out.
TEST(OwnDescriptor, ForeignOrBrokenSavedDescriptorStopsPreparation) {
  auto key = filled_key(kOwn);
  auto settings = reachable_settings();
  struct Case {
    std::string saved;
    const char* error;
  };
  auto foreign = descriptor_testing::signed_by(0x55, 3, 20220);
  auto tampered = issued(settings, 2);
  // The number is changed after signing, so the identity is still right but the signature no
  // longer matches. The error text is the same as for a foreign signer.
  tampered.seq = 3;
  const Case cases[] = {
      {wire_json::to_json(foreign), "saved/registry descriptor has a wrong identity or signature"},
      {wire_json::to_json(tampered), "saved/registry descriptor has a wrong identity or signature"},
      {"{not json", "invalid saved/registry descriptor JSON"},
  };
  for (const auto& c : cases) {
    auto store = private_store();
    ASSERT_TRUE(store.put_meta(seq::kSavedKey, base::as_bytes(c.saved)));
    auto prepared = seq::prepare_descriptor(store, key, settings, std::nullopt);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(announce::display(prepared.error()), std::string("descriptor state: ") + c.error);
    EXPECT_EQ(saved_text(store), c.saved);  // left in place
    // Reading the latest descriptor must report the same fault instead of falling back to a
    // freshly signed one.
    EXPECT_EQ(announce::display(seq::latest_descriptor(store, key, settings).error()),
              std::string("descriptor state: ") + c.error);
    // Nothing is left open: the store takes a write at once.
    EXPECT_TRUE(store.put_meta("probe", base::as_bytes("x")).has_value());
  }
}

TEST(OwnDescriptor, HistoryKeepsTheNewestSixteenOnce) {
  auto store = private_store();
  auto settings = reachable_settings();
  // Seventeen entries go in, one more than the history holds, so number 1 drops out and 2 becomes
  // the oldest.
  for (uint64_t n = 1; n <= 17; ++n) ASSERT_TRUE(seq::keep_in_history(store, issued(settings, n)));
  auto history = seq::descriptor_history(store);
  ASSERT_EQ(history.size(), 16u);
  EXPECT_EQ(history.front().seq, 2u);
  EXPECT_EQ(history.back().seq, 17u);
  // Adding number 9 again must leave the stored bytes as they were: no duplicate, and no move to
  // the newest end.
  auto before = store.get_meta(seq::kHistoryKey).value();
  ASSERT_TRUE(seq::keep_in_history(store, issued(settings, 9)));
  EXPECT_EQ(store.get_meta(seq::kHistoryKey).value(), before);
  // Both descriptors are signed anew for the lookup, which works because the same content and
  // number give the same anchor hash.
  EXPECT_TRUE(seq::holds_descriptor(store, issued(settings, 9).anchor_hash()));
  EXPECT_FALSE(seq::holds_descriptor(store, issued(settings, 1).anchor_hash()));

  // Unlike the saved descriptor, a history that does not parse reads as empty rather than as an
  // error.
  ASSERT_TRUE(store.put_meta(seq::kHistoryKey, base::as_bytes("[broken")));
  EXPECT_TRUE(seq::descriptor_history(store).empty());
}

TEST(OwnDescriptor, AnchoredDescriptorIsTheHeldOneTheChainRecords) {
  auto store = private_store();
  auto key = filled_key(kOwn);
  auto settings = reachable_settings();
  auto renamed = settings;
  renamed.label = "relay-before";
  auto old = issued(renamed, 1);
  ASSERT_TRUE(seq::keep_in_history(store, old));
  // The history does not number: only the saved descriptor and the registry's copy do.
  auto current = seq::prepare_descriptor(store, key, settings, std::nullopt).value();
  EXPECT_EQ(current.seq, 1u);
  EXPECT_NE(current.anchor_hash(), old.anchor_hash());
  // Two descriptors are held, but no boundary anchor has been noted yet, so neither counts as
  // anchored.
  EXPECT_EQ(seq::anchored_descriptor(store, key), std::nullopt);

  ASSERT_TRUE(seq::note_boundary_anchor(store, old.anchor_hash()));
  EXPECT_EQ(seq::anchored_descriptor(store, key), old);
  // The current descriptor was only just prepared, and a first preparation does not fill the
  // history, so the lookup has to cover the saved descriptor as well.
  ASSERT_TRUE(seq::note_boundary_anchor(store, current.anchor_hash()));
  EXPECT_EQ(seq::anchored_descriptor(store, key), current);
  // Held but not this relay's: skipped.
  EXPECT_EQ(seq::anchored_descriptor(store, filled_key(0x55)), std::nullopt);

  // Clearing an existing anchor overwrites it with an empty value; the entry itself remains.
  ASSERT_TRUE(seq::note_boundary_anchor(store, std::nullopt));
  EXPECT_EQ(store.get_meta(seq::kBoundaryAnchorKey).value(), base::Bytes());
  // A value of 31 bytes is one short of a hash and must read as no anchor.
  ASSERT_TRUE(store.put_meta(seq::kBoundaryAnchorKey, base::Bytes(31, 1)));
  EXPECT_EQ(seq::anchored_descriptor(store, key), std::nullopt);

  auto fresh = private_store();
  ASSERT_TRUE(seq::note_boundary_anchor(fresh, std::nullopt));
  EXPECT_EQ(fresh.get_meta(seq::kBoundaryAnchorKey).value(), std::nullopt);  // nothing written
}

TEST(OwnDescriptor, RegistryCopyIsCheckedAndALegacyOneIgnoredOnce) {
  auto key = filled_key(kOwn);
  auto own = issued(reachable_settings(), 4);
  EXPECT_EQ(seq::registry_descriptor_from_bytes(base::as_bytes(wire_json::to_json(own)), key)
                .value(),
            own);
  auto legacy = own;
  // Changing the version also spoils the signature, yet the result is "no copy" rather than an
  // error. The version therefore has to be judged before the signature.
  legacy.version = 29;
  auto ignore_legacy = [&] {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(
          seq::registry_descriptor_from_bytes(base::as_bytes(wire_json::to_json(legacy)), key).value(),
          std::nullopt);
    }
    return ::testing::internal::GetCapturedStderr();
  };
  // Once per process: a repeated run of this test in the same process sees no line.
  std::string first = ignore_legacy();
  if (!first.empty()) {
    EXPECT_EQ(first,
              "relay announce: ignoring legacy registry descriptor (version 29 < 30); preparing a "
              "fresh announcement\n");
  }
  // The line has been printed by now, in this run or an earlier one, so three more calls must stay
  // silent.
  EXPECT_EQ(ignore_legacy(), "");
  auto foreign = descriptor_testing::signed_by(0x55, 4, 20220);
  EXPECT_EQ(announce::display(
                seq::registry_descriptor_from_bytes(base::as_bytes(wire_json::to_json(foreign)), key)
                    .error()),
            "descriptor state: saved/registry descriptor has a wrong identity or signature");
  // Valid JSON of the wrong shape gives the same error as text that does not parse.
  EXPECT_EQ(announce::display(seq::registry_descriptor_from_bytes(base::as_bytes("[]"), key).error()),
            "descriptor state: invalid saved/registry descriptor JSON");
}

TEST(OwnDescriptor, LatestWithNothingSaved) {
  auto key = filled_key(kOwn);
  auto settings = reachable_settings();
  auto store = private_store();
  auto with_registry = settings;
  // With a registry configured, the number has to come from a preparation, so asking for the
  // latest descriptor before one is an error.
  with_registry.registry_url = "https://registry.test";
  EXPECT_EQ(announce::display(seq::latest_descriptor(store, key, with_registry).error()),
            "descriptor state: announcement has not been prepared yet");

  // Without a registry a descriptor is signed on the spot with number 0. It goes into the history,
  // so it can be found by hash, but is not saved and so does not affect later numbering.
  auto fresh = seq::latest_descriptor(store, key, settings).value();
  EXPECT_EQ(fresh.seq, 0u);
  EXPECT_TRUE(fresh.verify());
  EXPECT_EQ(seq::descriptor_history(store), std::vector<SignedRelayDescriptor>{fresh});
  EXPECT_EQ(store.get_meta(seq::kSavedKey).value(), std::nullopt);  // not saved

  auto unreachable = settings;
  unreachable.public_https.clear();
  auto other = private_store();
  EXPECT_EQ(seq::latest_descriptor(other, key, unreachable).error().kind,
            announce::AnnounceError::Kind::NoReachableAddress);

  auto prepared = seq::prepare_descriptor(store, key, with_registry, std::nullopt).value();
  // The same call that failed above succeeds once a preparation has saved a descriptor.
  EXPECT_EQ(seq::latest_descriptor(store, key, with_registry).value(), prepared);
}

}  // namespace
}  // namespace messenger_relay_server
