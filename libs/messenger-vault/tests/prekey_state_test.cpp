/*
 * Exercises the prekey state machine with a fake identity: rotation and expiry by block height,
 * refilling of one-time keys, the ranking of republish reasons and the JSON form. The fixture's
 * run passes one fake as maker of both kinds of key, along with the slot and the list that
 * maintain fills. Tests change the state or the fake's settings between runs, then compare the
 * report with the state left behind. Heights are plain arguments, so no test waits for time to
 * pass.
 */
#include "messenger_vault/prekey_state.h"

#include <gtest/gtest.h>

#include <limits>

namespace messenger_vault::prekey {
namespace {

// Stand-ins for the device identity's records and key maker.
struct FakeSignedPrekey {
  static constexpr std::string_view kJsonName = "SignedPrekey";
  std::string key_b64;
  std::string signature_b64;
  // The order of these calls is the order of the keys in the stored JSON, which the tests compare
  // as text.
  template <class V>
  void fields(V& v) {
    v("key_b64", key_b64);
    v("signature_b64", signature_b64);
  }
  bool operator==(const FakeSignedPrekey&) const = default;
};
using FakeOneTimePrekey = std::string;

// Makes predictable keys, and its public settings imitate an identity that cannot sign, returns
// too few keys or returns more than it was asked for.
class FakeIdentity : public PrekeyMaker<FakeSignedPrekey, FakeOneTimePrekey> {
 public:
  std::optional<FakeSignedPrekey> make_signed_prekey() override {
    // Returns before counting, so a failed attempt does not use up a key number.
    if (!can_sign) return std::nullopt;
    ++signed_made;
    return FakeSignedPrekey{"key" + std::to_string(signed_made), "sig"};
  }
  std::vector<FakeOneTimePrekey> make_one_time_prekeys(uint32_t count) override {
    // Requests are recorded even when they yield nothing, so a test can tell a refill that failed
    // from one that was never tried.
    requests.push_back(count);
    std::vector<FakeOneTimePrekey> keys;
    // A request for 95 with a yield of 10 gives 10 keys; a request for 100 with 3 extra gives 103.
    for (uint32_t i = 0; i < std::min(count, yield) + extra; ++i) keys.push_back("otk");
    return keys;
  }

  bool can_sign = true;
  uint32_t yield = std::numeric_limits<uint32_t>::max();  // most keys made per request
  uint32_t extra = 0;  // older unpublished keys handed back as well
  int signed_made = 0;
  std::vector<uint32_t> requests;
};

base::ByteView bytes(std::string_view text) { return base::as_bytes(text); }
std::string text(const SecretMaterial& m) { return std::string(base::as_text(m.view())); }

constexpr uint64_t kHeight = 1000;

class PrekeyMaintenance : public testing::Test {
 protected:
  MaintenanceReport run(uint64_t height) {
    return state.maintain(height, identity, slot, identity, one_time);
  }

  // A stock of 50 is above the refill level, so maintenance asks for no one-time keys unless a
  // test lowers it.
  PrekeyState state = PrekeyState::new_for_device_set(bytes("spk0"), kHeight, 50, bytes("fp1"));
  FakeIdentity identity;
  SignedPrekeySlot<FakeSignedPrekey> slot;
  // The old entry shows what happened to the list: it survives a run without a refill and is gone
  // after one.
  std::vector<FakeOneTimePrekey> one_time{"old"};
};

// A state that was never published asks for publication on its own, although nothing in it has
// changed and no reason is pending.
TEST_F(PrekeyMaintenance, NewStateIsNeverPublished) {
  EXPECT_EQ(state.version, 1u);
  EXPECT_EQ(state.revision, 1u);
  EXPECT_EQ(run(kHeight + 10),
            (MaintenanceReport{std::nullopt, 0, false, false, RepublishReason::NeverPublished}));
  EXPECT_TRUE(identity.requests.empty());
  EXPECT_EQ(one_time, std::vector<FakeOneTimePrekey>{"old"});

  state.note_publish_failed("relay down");
  EXPECT_EQ(state.last_publish_error, "relay down");
  // Success stores the current revision as the published one and clears the earlier error. The
  // next run then has nothing to republish.
  state.note_published(kHeight + 11);
  EXPECT_EQ(state.published_revision, 1u);
  EXPECT_EQ(state.published_at_height, kHeight + 11);
  EXPECT_EQ(state.last_publish_error, std::nullopt);
  EXPECT_EQ(run(kHeight + 12).republish, std::nullopt);
}

TEST_F(PrekeyMaintenance, RotatesAfterTheLifetime) {
  // One block short of the lifetime of 10080 the key stays.
  EXPECT_FALSE(run(kHeight + 10079).rotated);
  EXPECT_FALSE(run(kHeight - 1).rotated);  // a lower height is age 0
  EXPECT_EQ(state.revision, 1u);

  auto report = run(kHeight + 10080);
  // No retired key existed yet, so this rotation has nothing to wipe; "spk0" takes the free place.
  EXPECT_EQ(report, (MaintenanceReport{std::nullopt, 0, true, false, RepublishReason::Rotated}));
  EXPECT_EQ(state.revision, 2u);
  EXPECT_EQ(state.pending, RepublishReason::Rotated);
  EXPECT_EQ(text(state.signed_prekey), R"({"key_b64":"key1","signature_b64":"sig"})");
  EXPECT_EQ(state.signed_prekey_height, kHeight + 10080);
  ASSERT_TRUE(state.retired.has_value());
  EXPECT_EQ(text(state.retired->secret), "spk0");
  EXPECT_EQ(state.retired->retired_at_height, kHeight + 10080);
  EXPECT_EQ(slot.record, (FakeSignedPrekey{"key1", "sig"}));
  // Filling an empty slot does not count as a replacement, but the second rotation below does.
  EXPECT_EQ(slot.replacements, 0u);

  // The retired key's grace ends just as the next rotation is due.
  report = run(kHeight + 2 * 10080);
  EXPECT_TRUE(report.rotated);
  EXPECT_TRUE(report.expired);
  EXPECT_EQ(report.wiped, 4u);  // "spk0"
  EXPECT_EQ(text(state.retired->secret), R"({"key_b64":"key1","signature_b64":"sig"})");
  EXPECT_EQ(slot.record, (FakeSignedPrekey{"key2", "sig"}));
  EXPECT_EQ(slot.replacements, 1u);

  // A rotation while a retired key still exists wipes that key at once.
  EXPECT_EQ(state.rotate(bytes("spk3"), kHeight + 2 * 10080 + 1), 40u);
  EXPECT_EQ(text(state.retired->secret), R"({"key_b64":"key2","signature_b64":"sig"})");
  EXPECT_EQ(state.rotate(bytes("spk4"), kHeight + 2 * 10080 + 2), 40u);
  EXPECT_EQ(text(state.retired->secret), "spk3");
}

TEST_F(PrekeyMaintenance, RetiredKeyExpiresAfterItsGrace) {
  state.rotate(bytes("spk1"), 5000);
  // The height lies above both runs below, so the current key has age 0 in them and only the
  // retired key can change.
  state.signed_prekey_height = 20000;  // no rotation in this test
  EXPECT_FALSE(run(5000 + 10079).expired);
  EXPECT_TRUE(state.retired.has_value());
  auto report = run(5000 + 10080);
  EXPECT_TRUE(report.expired);
  EXPECT_EQ(report.wiped, 4u);
  EXPECT_FALSE(state.retired.has_value());

  // Expiry that would pass the largest height never comes.
  state.rotate(bytes("spk2"), std::numeric_limits<uint64_t>::max() - 5);
  EXPECT_FALSE(state.expire_retired(std::numeric_limits<uint64_t>::max() - 1).has_value());
  EXPECT_TRUE(state.retired.has_value());
}

TEST_F(PrekeyMaintenance, ExpiryAndRotationInOneRun) {
  state.rotate(bytes("spk1"), kHeight);  // retires "spk0" at kHeight, "spk1" current
  // The current key and the retired one both reach age 10080 here. If the rotation ran first, it
  // would displace "spk0" itself and leave "spk1" as a retired key of age 0, with nothing to
  // expire.
  auto report = run(kHeight + 10080);
  EXPECT_TRUE(report.expired);
  EXPECT_TRUE(report.rotated);
  EXPECT_EQ(report.wiped, 4u);  // the expired "spk0"; the rotation then displaced nothing
  EXPECT_EQ(text(state.retired->secret), "spk1");
}

TEST_F(PrekeyMaintenance, NoRotationWithoutANewKey) {
  identity.can_sign = false;
  // Without this the report would still name NeverPublished and could not equal an empty one.
  state.note_published(kHeight);
  auto report = run(kHeight + 20000);
  // A failed signing leaves key, height, revision and slot as they were, so the old key stays in
  // use instead of being retired without a successor.
  EXPECT_EQ(report, (MaintenanceReport{}));
  EXPECT_EQ(text(state.signed_prekey), "spk0");
  EXPECT_EQ(state.signed_prekey_height, kHeight);
  EXPECT_FALSE(state.retired.has_value());
  EXPECT_EQ(state.revision, 1u);
  EXPECT_FALSE(slot.record.has_value());

  identity.can_sign = true;
  // The height of the current key did not move, so the overdue rotation is tried again on the next
  // run.
  EXPECT_TRUE(run(kHeight + 20001).rotated);
  EXPECT_EQ(text(state.retired->secret), "spk0");
}

TEST_F(PrekeyMaintenance, RefillsTheOneTimeStock) {
  struct Case {
    uint32_t remaining;
    uint32_t yield;
    uint32_t extra;
    std::optional<uint32_t> requested;
    uint32_t generated;
  };
  // A refill starts at 20 keys or fewer and asks for what is missing to 100, so 20 leads to a
  // request for 80. The count follows what came back: 5 left and 10 delivered make 15, and 3 extra
  // keys bring the total to 103.
  const Case cases[] = {
      {21, 1000, 0, std::nullopt, 0},
      {20, 1000, 0, 80, 80},
      {0, 1000, 0, 100, 100},
      {5, 10, 0, 95, 10},
      {5, 0, 0, 95, 0},
      {0, 1000, 3, 100, 103},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remaining);
    PrekeyState s = PrekeyState::new_for_device_set(bytes("spk"), kHeight, c.remaining, bytes(""));
    // Starting from the lowest reason shows that a refill raises it to Replenished, and that a
    // refill which delivers nothing leaves it alone.
    s.pending = RepublishReason::NeverPublished;
    FakeIdentity id;
    id.yield = c.yield;
    id.extra = c.extra;
    std::vector<FakeOneTimePrekey> list{"old"};
    auto report = s.maintain(kHeight, id, slot, id, list);
    EXPECT_EQ(report.one_time_generated, c.generated);
    if (!c.requested) {
      EXPECT_TRUE(id.requests.empty());
      EXPECT_EQ(list, std::vector<FakeOneTimePrekey>{"old"});
      continue;
    }
    EXPECT_EQ(id.requests, std::vector<uint32_t>{*c.requested});
    // The list is replaced, not extended. With a yield of 0 it ends up empty, while the revision
    // stays at 1.
    EXPECT_EQ(list.size(), c.generated);
    EXPECT_EQ(s.one_time_remaining, c.remaining + c.generated);
    EXPECT_EQ(s.revision, c.generated ? 2u : 1u);
    EXPECT_EQ(s.pending,
              c.generated ? RepublishReason::Replenished : RepublishReason::NeverPublished);
  }
}

// From low to high the reasons are NeverPublished, Replenished, DeviceChanged and Rotated. A new
// event may raise the pending reason but not lower it, until publication clears it.
TEST_F(PrekeyMaintenance, ReasonsKeepTheirRank) {
  state.one_time_remaining = 0;
  EXPECT_TRUE(state.note_device_change(bytes("fp2")));
  EXPECT_EQ(state.pending, RepublishReason::DeviceChanged);
  EXPECT_EQ(run(kHeight).republish, RepublishReason::DeviceChanged);  // a refill does not lower it
  // The device change made revision 2 and the refill made 3, so a refill counts even when the
  // pending reason hides it.
  EXPECT_EQ(state.revision, 3u);

  // The same fingerprint again is no change, so it must not cause another publication.
  EXPECT_FALSE(state.note_device_change(bytes("fp2")));
  EXPECT_EQ(state.revision, 3u);

  state.rotate(bytes("spk1"), kHeight);
  // The call reports the change and stores the new fingerprint although the pending reason stays
  // Rotated.
  EXPECT_TRUE(state.note_device_change(bytes("fp3")));
  EXPECT_EQ(state.pending, RepublishReason::Rotated);
  EXPECT_EQ(state.device_fingerprint, base::to_bytes("fp3"));

  state.note_published(kHeight);
  // An empty fingerprint differs from "fp3" and so counts as a change like any other.
  EXPECT_TRUE(state.note_device_change(bytes("")));
  EXPECT_EQ(state.pending, RepublishReason::DeviceChanged);
  state.note_published(kHeight);
  state.one_time_remaining = 20;
  EXPECT_EQ(run(kHeight).republish, RepublishReason::Replenished);
}

TEST(PrekeyStateJson, WritesEveryKeyCompactly) {
  PrekeyState state = PrekeyState::new_for_device_set(bytes("\x01\x02"), 100, 50, bytes("\x09"));
  // Optional values that are unset are written as null and not left out, and byte strings become
  // arrays of numbers.
  EXPECT_EQ(wire_json::to_json(state),
            R"({"version":1,"signed_prekey":{"bytes":[1,2]},"signed_prekey_height":100,)"
            R"("retired":null,"one_time_remaining":50,"device_fingerprint":[9],"revision":1,)"
            R"("published_revision":null,"published_at_height":null,"pending":null,)"
            R"("last_publish_error":null})");

  // The rotation makes revision 2, which is then published. The device change makes 3, and the
  // failed publication adds an error without touching the revision.
  state.rotate(bytes("\xff"), 200);
  state.note_published(201);
  state.note_device_change(bytes("\x07"));
  state.note_publish_failed("timeout \"x\"");
  std::string json = wire_json::to_json(state);
  EXPECT_EQ(json, R"({"version":1,"signed_prekey":{"bytes":[255]},"signed_prekey_height":200,)"
                  R"("retired":{"secret":{"bytes":[1,2]},"retired_at_height":200},)"
                  R"("one_time_remaining":50,"device_fingerprint":[7],"revision":3,)"
                  R"("published_revision":2,"published_at_height":201,"pending":"DeviceChanged",)"
                  R"("last_publish_error":"timeout \"x\""})");
  // Reading the text back must give an equal state, with the quotes in the error message unescaped
  // again.
  EXPECT_EQ(MUST(wire_json::from_json<PrekeyState>(json)), state);
}

TEST(PrekeyStateJson, Reading) {
  // Holds the keys that may not be missing, without braces, so that a case can append more. It
  // already contains a revision, which makes an appended one a duplicate.
  const std::string required =
      R"("version":1,"signed_prekey":{"bytes":[5]},"signed_prekey_height":7,)"
      R"("one_time_remaining":3,"device_fingerprint":[],"revision":4)";
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::string> error;  // the reader's detail; nothing when accepted
  };
  // Missing optional keys and null mean the same, and unknown keys are skipped. The width cases
  // sit one past the largest value: 256 for a byte and 4294967296 for a 32-bit count.
  const Case cases[] = {
      {"optional keys missing", "{" + required + "}", std::nullopt},
      {"optional keys null",
       "{" + required +
           R"(,"retired":null,"published_revision":null,"published_at_height":null,)"
           R"("pending":null,"last_publish_error":null})",
       std::nullopt},
      {"unknown key", "{" + required + R"(,"later":{"a":[1]}})", std::nullopt},
      {"pending as an object", "{" + required + R"(,"pending":{"Rotated":null}})", std::nullopt},
      {"without revision",
       R"({"version":1,"signed_prekey":{"bytes":[5]},"signed_prekey_height":7,)"
       R"("one_time_remaining":3,"device_fingerprint":[]})",
       "missing field `revision` in struct PrekeyState"},
      {"key twice", "{" + required + R"(,"revision":5})",
       "duplicate field `revision` in struct PrekeyState"},
      {"unknown reason", "{" + required + R"(,"pending":"Lost"})",
       "unknown variant `Lost`, expected one of `NeverPublished`, `Replenished`, "
       "`DeviceChanged`, `Rotated`"},
      {"secret without bytes",
       R"({"version":1,"signed_prekey":{},"signed_prekey_height":7,)"
       R"("one_time_remaining":3,"device_fingerprint":[],"revision":4})",
       "missing field `bytes` in struct SecretMaterial"},
      {"secret byte out of range",
       R"({"version":1,"signed_prekey":{"bytes":[1,256]},"signed_prekey_height":7,)"
       R"("one_time_remaining":3,"device_fingerprint":[],"revision":4})",
       std::string()},
      {"retired without height", "{" + required + R"(,"retired":{"secret":{"bytes":[]}}})",
       "missing field `retired_at_height` in struct RetiredPrekey"},
      {"count too wide",
       R"({"version":1,"signed_prekey":{"bytes":[]},"signed_prekey_height":7,)"
       R"("one_time_remaining":4294967296,"device_fingerprint":[],"revision":4})",
       std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = wire_json::from_json<PrekeyState>(c.json);
    ASSERT_EQ(state.has_value(), !c.error.has_value());
    // An empty expected text means that the refusal is enough and its wording is not compared.
    if (c.error && !c.error->empty()) {
      EXPECT_EQ(state.error().detail, *c.error);
    }
  }

  auto state = MUST(wire_json::from_json<PrekeyState>("{" + required + "}"));
  EXPECT_EQ(base::as_text(state.signed_prekey.view()), "\x05");
  EXPECT_EQ(state.revision, 4u);
  EXPECT_FALSE(state.retired || state.published_revision || state.published_at_height ||
               state.pending || state.last_publish_error);
  // A reason is written as a plain string, but an object with the name as its key and null as its
  // value reads as the same reason.
  EXPECT_EQ(
      MUST(wire_json::from_json<PrekeyState>("{" + required + R"(,"pending":{"Rotated":null}})"))
          .pending,
      RepublishReason::Rotated);
}

}  // namespace
}  // namespace messenger_vault::prekey
