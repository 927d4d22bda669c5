// Handled markers, the own device tag and legacy ids, the trial on copies for the account's
// other devices, skip-marker keys and the unreadable-letter flag, on real profile databases.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/handled_markers.h"
#include "messenger_app/screening/own_device_copies.h"
#include "messenger_app/screening/skip_marker.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_app/screening/unreadable_letter.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

using testing::PeerSender;
using testing::RecipientProfile;

constexpr std::string_view kOwnTag = "0123456789ab";
constexpr std::string_view kOtherTag = "bbbbbbbbbbbb";

TEST(HandledMarkers, KeyIsThePrefixAndHalfTheDigestOfTheId) {
  // b3sum of "env-1": f4fc1a439d307acc09e794d9fe0198c017e799a35347770ee43161980c5121c3.
  EXPECT_EQ(handled_marker_key("env-1"), "ackd:f4fc1a439d307acc09e794d9fe0198c0");
  EXPECT_EQ(handled_marker_key("").size(), 37u);
}

TEST(HandledMarkers, ChatRowOrMarkerEachMeanHandled) {
  testing::TrustProfile profile;
  profile.thread("chat", "bob", "Verified");
  profile.message("chat", "with-row", "in", "hi");
  const std::vector<std::string> marked{"marked-1", "marked-2"};
  mark_handled(profile.db(), marked);

  for (std::string_view id : {"with-row", "marked-1", "marked-2"}) {
    EXPECT_TRUE(MUST(already_handled(profile.db(), id))) << id;
  }
  EXPECT_FALSE(MUST(already_handled(profile.db(), "new")));
  EXPECT_EQ(profile.blob_text(handled_marker_key("marked-1")), "1");
  EXPECT_FALSE(profile.blob_text(handled_marker_key("with-row")));
}

TEST(HandledMarkers, FailedMarkerWriteIsPassedOverAndTheNextIdWritten) {
  testing::TrustProfile profile;
  const std::vector<std::string> ids{"first", "second"};
  testing::refuse_kv_writes(profile.db(), handled_marker_key("first"));
  mark_handled(profile.db(), ids);
  EXPECT_FALSE(MUST(already_handled(profile.db(), "first")));
  EXPECT_TRUE(MUST(already_handled(profile.db(), "second")));
}

TEST(HandledMarkers, FailedChatLookupIsAStoreError) {
  testing::TrustProfile profile;
  profile.execute("DROP TABLE chat_messages");
  auto handled = already_handled(profile.db(), "env-1");
  ASSERT_FALSE(handled);
  EXPECT_EQ(handled.error(), MessagingError(MessagingError::Kind::Store));
}

TEST(HandledMarkers, OldestMarkerGoesPast16384) {
  testing::TrustProfile profile;
  const std::vector<std::string> oldest{"oldest"}, newest{"newest"};
  mark_handled(profile.db(), oldest);
  testing::fill_prefix(profile, kHandledPrefix, 16382);
  mark_handled(profile.db(), newest);
  EXPECT_TRUE(MUST(already_handled(profile.db(), "oldest")));
  const std::vector<std::string> one_more{"one-more"};
  mark_handled(profile.db(), one_more);
  EXPECT_FALSE(MUST(already_handled(profile.db(), "oldest")));
  EXPECT_TRUE(MUST(already_handled(profile.db(), "newest")));
  EXPECT_EQ(MUST(messenger_store::keys_with_prefix(profile.db(), kHandledPrefix)).size(), 16384u);
}

TEST(OwnDeviceTag, FirstTwelveDigitsOfTheFingerprint) {
  EXPECT_EQ(own_device_tag(std::string("0123456789abcdef0011")), "0123456789ab");
  EXPECT_EQ(own_device_tag(std::string("abc")), "abc");
  EXPECT_EQ(own_device_tag(std::nullopt), std::nullopt);

  testing::TrustProfile profile;
  EXPECT_EQ(own_device_tag(profile.db()), std::nullopt);
  EXPECT_FALSE(MUST(messenger_store::read_blob(profile.db(), "md_device_seed"))) << "made a seed";
  // The device key of the seed 00 01 … 1f is 3f667129262784a1…
  testing::put(profile.db(), "md_device_seed", testing::byte_range(32));
  EXPECT_EQ(own_device_tag(profile.db()), "3f6671292627");
}

TEST(LegacyCopy, OnlyTwelveHexDigitsAfterTheLastHashOfAnotherDevice) {
  struct Case {
    std::string_view id;
    std::optional<std::string_view> own_tag;
    bool another_devices;
  };
  const Case cases[] = {
      {"env#0123456789ab", kOwnTag, false},
      {"env#0123456789AB", kOwnTag, true},  // compared byte for byte
      {"env#0123456789ab", std::nullopt, true},
      {"env#0123456789ab", "0123456789a", true},  // an own tag that is not 12 long
      {"env#bbbbbbbbbbbb", kOwnTag, true},
      {"#bbbbbbbbbbbb", kOwnTag, true},
      {"env#0123456789a", std::nullopt, false},
      {"env#0123456789abc", std::nullopt, false},
      {"env#0123456789ag", std::nullopt, false},
      {"env#bbbbbbbbbbbb#short", std::nullopt, false},  // only the last "#" counts
      {"env#", std::nullopt, false},
      {"env-bbbbbbbbbbbb", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legacy_copy_of_another_device(c.id, c.own_tag), c.another_devices)
        << c.id << " / " << c.own_tag.value_or("(none)");
  }
}

// This device, another device of the account that sends to it, and the batch's candidates.
class OtherDeviceTrial : public ::testing::Test {
 protected:
  void SetUp() override { other_device.start_session(me.bundle()); }

  bool trial(const messenger_relay_protocol::Envelope& envelope) {
    return handled_blob_is_another_devices(me.db(), envelope.payload.sealed_blob, candidates,
                                           identity, kOwnTag);
  }
  // Opens the envelope's first message for real, as the batch did when it was new.
  void open_for_real(const messenger_relay_protocol::Envelope& first) {
    auto record = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(
        *unwrap_own(me.db(), first.payload.sealed_blob)));
    auto opened = MUST(identity.accept_inbound_first(record.sealed));
    candidates.push_back({std::string(inbound::kSelfDevices), std::string(inbound::kSelfDevices),
                          "0011223344556677", std::move(opened.session)});
  }

  RecipientProfile me;
  messenger_crypto::DeviceIdentity identity = me.identity();
  PeerSender other_device;
  std::vector<CandidateSession> candidates;
};

TEST_F(OtherDeviceTrial, FirstMessagesAreSortedByTheirCopyTag) {
  struct Case {
    const char* name;
    base::Bytes payload;
    bool wrapped;
    bool another_devices;
  };
  const base::Bytes hello = base::to_bytes("hello");
  base::Bytes malformed = mark_for_device(kOtherTag, hello);
  malformed[8] = 40;  // a tag length that is not 12
  const Case cases[] = {
      {"copy for another device", mark_for_device(kOtherTag, hello), true, true},
      {"copy for this device", mark_for_device(kOwnTag, hello), true, false},
      {"no copy", hello, true, false},
      {"malformed copy", malformed, true, true},
      {"unwrapped copy for another device", mark_for_device(kOtherTag, hello), false, true},
      {"unwrapped copy for this device", mark_for_device(kOwnTag, hello), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerSender sender;  // every case is a first message of its own session
    sender.start_session(me.bundle());
    const auto envelope = sender.send("env-1", c.payload, {.wrapped = c.wrapped});
    const std::string before = me.snapshot();
    EXPECT_EQ(trial(envelope), c.another_devices);
    EXPECT_EQ(me.snapshot(), before);
  }
}

TEST_F(OtherDeviceTrial, TrialLeavesSessionsAndIdentityAsTheyWere) {
  const auto first = other_device.send("env-1", mark_for_device(kOwnTag, base::as_bytes("a")));
  const auto copy = other_device.send("env-2", mark_for_device(kOtherTag, base::as_bytes("b")));
  // The first message opened nothing in the identity: it still opens for real afterwards.
  EXPECT_FALSE(trial(first));
  open_for_real(first);
  EXPECT_TRUE(trial(copy));
  EXPECT_TRUE(trial(copy));
  // Neither trial advanced the candidate: the copy still decrypts on it.
  auto record = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(
      *unwrap_own(me.db(), copy.payload.sealed_blob)));
  EXPECT_TRUE(candidates[0].session.decrypt(record.sealed));
}

TEST_F(OtherDeviceTrial, LaterMessagesOpenOnTheCandidateSessions) {
  const auto first = other_device.send("env-1", base::as_bytes("hi"));
  open_for_real(first);
  // This device answers, so the other device's next messages are no longer pre-key ones.
  const base::Bytes reply =
      MUST(candidates[0].session.try_encrypt(messenger_crypto::PlainMessage("reply")));
  other_device.hear(reply);
  const auto copy = other_device.send("env-2", mark_for_device(kOtherTag, base::as_bytes("b")));
  const auto mine = other_device.send("env-3", mark_for_device(kOwnTag, base::as_bytes("c")));
  EXPECT_TRUE(trial(copy));
  EXPECT_FALSE(trial(mine));
  candidates.clear();
  EXPECT_FALSE(trial(copy)) << "a later message opens on no identity";
}

TEST_F(OtherDeviceTrial, BlobsThatOpenNowhere) {
  // Wrapped for an envelope key this device does not hold: another device's, untried.
  EXPECT_TRUE(trial(testing::relay_envelope("env-1", testing::foreign_wrap(base::as_bytes("x")))));
  EXPECT_FALSE(trial(testing::relay_envelope("env-2", testing::junk(300))));
  EXPECT_FALSE(trial(testing::relay_envelope("env-3", {})));
  EXPECT_FALSE(trial(testing::relay_envelope(
      "env-4", testing::wrapped_for(me.wrap_key(), base::as_bytes("not an Olm record")))));
  // A cover opens nowhere either. One whose random first byte is the wrap version reads here as
  // wrapped to a key held elsewhere; the screen tells covers apart before it asks.
  EXPECT_FALSE(trial(testing::cover_beginning_as_a_wrap(me.db(), false)));
}

TEST(SkipMarker, AccountAndContactScopedKeys) {
  const auto envelope = testing::relay_envelope("env-1", base::Bytes(300, 1));
  // b3sum of 300 bytes 0x01.
  const std::string digest = "c0fecc75938f39dc125277b0054b24d21c4961945689fe0e1070a22407531fdf";
  EXPECT_EQ(untrusted_skip_key(envelope, std::nullopt), "skip:v2::env-1:" + digest);
  EXPECT_EQ(untrusted_skip_key(envelope, "bob"), "skip:v2:bob:env-1:" + digest);
  // b3sum of nothing.
  EXPECT_EQ(untrusted_skip_key(testing::relay_envelope("e", {}), std::nullopt),
            "skip:v2::e:af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(UnreadableLetter, TakenOnceAfterAnyNumberOfNotes) {
  testing::TrustProfile profile;
  EXPECT_FALSE(take_unreadable_letter(profile.db()));
  for (int i = 0; i < 3; ++i) note_unreadable_letter(profile.db());
  EXPECT_TRUE(take_unreadable_letter(profile.db()));
  EXPECT_FALSE(take_unreadable_letter(profile.db()));
  EXPECT_EQ(profile.blob_text("unreadable_first_letter.v1"), "");
  note_unreadable_letter(profile.db());
  EXPECT_TRUE(take_unreadable_letter(profile.db()));
}

}  // namespace
}  // namespace messenger_app::messaging
