// The own mailbox: deriving and keeping it, and posting its publication to a recording worker,
// over a real profile database and the session's own relay-target rules.
#include "app_lib/contacts/own_mailbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "app_lib/lan/lan_config.h"
#include "base/encoding.h"
#include "contacts_fixture.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/device_keys.h"

namespace app_lib {
namespace {

// A relay on loopback gets a client without a pinned key, unlike the public address among the skip
// cases below, so publications aimed at it do reach the recording worker.
constexpr std::string_view kLoopbackRelay = "http://127.0.0.1:9";

// Each test starts locked, with the loopback relay already chosen; a test that needs no relay or
// another one calls use_relay again.
class OwnMailbox : public testing::ContactsFixture {
 protected:
  // No profile is open yet, so this only remembers the address; open() writes it into the
  // settings.
  OwnMailbox() { use_relay(std::string(kLoopbackRelay)); }

  // The publications posted so far, as the recording worker logs them.
  std::vector<std::string> publications() {
    // The log is shared with the worker's other calls and is not cleared between steps, so an
    // expected list names every publication since the test began, in order.
    std::vector<std::string> posted;
    std::copy_if(services.calls.begin(), services.calls.end(), std::back_inserter(posted),
                 [](const std::string& call) { return call.starts_with("publish "); });
    return posted;
  }
  // An empty relay leaves its two separating spaces side by side, which is how a publication
  // without a relay address is told apart.
  std::string posted_for(std::string_view mailbox, std::string_view relay = kLoopbackRelay) {
    return "publish " + root().filename().string() + " " + std::string(relay) + " " +
           std::string(mailbox);
  }
};

TEST_F(OwnMailbox, EnsureDerivesOnceAndPostsEachTime) {
  // While locked, ensuring is refused but reading answers an empty string.
  EXPECT_EQ(ensure_mailbox(*state).error(), "locked");
  EXPECT_EQ(my_mailbox(*state), "");
  open(/*with_worker=*/true);
  // Asking the session directly gives the expected address without creating the primary identity,
  // so the identity found at the end must come from ensure_mailbox.
  const std::string derived =
      MUST(messenger_app::face::core_session().devices().account_mailbox(db()));
  EXPECT_FALSE(MUST(messenger_store::get_crypto_identity(store_of(db()), "primary")).has_value());

  auto first = ensure_mailbox(*state);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, derived);
  EXPECT_EQ(entry("my_mailbox"), derived);
  EXPECT_EQ(my_mailbox(*state), derived);
  // The second call finds the stored address and answers it unchanged, yet posts again: two calls,
  // two equal entries.
  EXPECT_EQ(MUST(ensure_mailbox(*state)), *first);
  EXPECT_EQ(publications(), (std::vector<std::string>{posted_for(derived), posted_for(derived)}));
  // The device identity exists once a mailbox was ensured.
  EXPECT_TRUE(MUST(messenger_store::get_crypto_identity(store_of(db()), "primary")).has_value());
}

TEST_F(OwnMailbox, StoredMailboxIsKeptAndBlankOneReplaced) {
  open(true);
  put("my_mailbox", "mb-chosen");
  EXPECT_EQ(MUST(ensure_mailbox(*state)), "mb-chosen");
  // A value of nothing but whitespace counts as no mailbox, so the next call derives one and
  // stores it over the blank.
  put("my_mailbox", " \t");
  const std::string derived =
      MUST(messenger_app::face::core_session().devices().account_mailbox(db()));
  EXPECT_EQ(MUST(ensure_mailbox(*state)), derived);
  EXPECT_EQ(publications(),
            (std::vector<std::string>{posted_for("mb-chosen"), posted_for(derived)}));
}

// With recovery pending, the command refuses and the inner function answers an empty string;
// neither may derive an address, store it or post it.
TEST_F(OwnMailbox, PendingRotationRecoveryPostsNothing) {
  open(true);
  ASSERT_TRUE(messenger_app::face::core_session()
                  .rotation()
                  .mark_rotation_recovery_pending(db())
                  .has_value());
  EXPECT_EQ(ensure_mailbox(*state).error(), kNoMailboxAddress);
  EXPECT_EQ(ensure_and_publish_mailbox(*state->lock()), "");
  EXPECT_EQ(entry("my_mailbox"), "<absent>");
  EXPECT_TRUE(publications().empty());
}

TEST_F(OwnMailbox, PublicationIsSkippedWithoutTargetClientOrWorker) {
  struct Case {
    const char* name;
    std::optional<std::string> relay;
    bool with_worker;
  };
  // The order matters: the last case drops the worker for good, and the log accumulates, so it has
  // to be still empty after each case.
  const Case cases[] = {
      {"no relay configured", std::nullopt, true},
      // A public relay without a pinned key gets no client.
      {"no client for the target", "https://relay.example", true},
      {"no worker", std::string(kLoopbackRelay), false},
  };
  open(true);
  const std::string derived =
      MUST(messenger_app::face::core_session().devices().account_mailbox(db()));
  for (const auto& c : cases) {
    use_relay(c.relay);
    if (!c.with_worker) state->lock()->worker.reset();
    // A publication that cannot be posted does not fail the command; the address is answered all
    // the same.
    EXPECT_EQ(MUST(ensure_mailbox(*state)), derived) << c.name;
    EXPECT_TRUE(publications().empty()) << c.name;
  }
}

// A profile whose network set-up names a registry has no relay before the worker's first
// relay-list refresh: its publication is posted all the same (with no relay address; it goes to
// the swarm that list gives), where a profile without a registry posts none.
TEST_F(OwnMailbox, WithoutARelayYetARegistryStillGetsThePublicationPosted) {
  // Called before open(), so the constructor's loopback relay never reaches this profile's
  // settings.
  use_relay(std::nullopt);
  open(true);
  const std::string derived =
      MUST(messenger_app::face::core_session().devices().account_mailbox(db()));
  EXPECT_EQ(MUST(ensure_mailbox(*state)), derived);
  EXPECT_TRUE(publications().empty());
  // The registry's root is given as the hex of a public key, here from a fixed test key. The local
  // name hides the fixture's root() from here on.
  const std::string root = base::to_hex(core_crypto::testing::filled_key(7).public_key_bytes());
  ASSERT_TRUE(lan::configure(messenger_app::face::core_session(), db(), "http://127.0.0.1:9", root,
                             "", "testnet")
                  .has_value());
  EXPECT_EQ(MUST(ensure_mailbox(*state)), derived);
  // Exactly one entry, with an empty relay: the call before the registry was configured added
  // none.
  EXPECT_EQ(publications(), (std::vector<std::string>{posted_for(derived, "")}));
}

TEST_F(OwnMailbox, PublishStoresTheTrimmedMailboxOrRefuses) {
  open(true);
  // The worker is set aside and put back rather than reset, because the rest of the test needs it.
  // Unlike ensure_mailbox, which still answers without a worker, publishing an address refuses.
  auto worker = std::exchange(state->lock()->worker, nullptr);
  EXPECT_EQ(publish_mailbox(*state, "mb-x").error(), "locked");  // no worker
  state->lock()->worker = std::move(worker);
  // A known old value lets the refusals below show that they store nothing.
  put("my_mailbox", "mb-old");
  EXPECT_EQ(publish_mailbox(*state, " \n ").error(), kBlankMailbox);
  EXPECT_EQ(publish_mailbox(*state, "").error(), kBlankMailbox);
  // The missing relay is noticed before the new address is written, so "mb-old" survives.
  use_relay(std::nullopt);
  EXPECT_EQ(publish_mailbox(*state, "mb-new").error(), kNoRelayConfigured);
  EXPECT_EQ(entry("my_mailbox"), "mb-old");
  EXPECT_TRUE(publications().empty());

  use_relay(std::string(kLoopbackRelay));
  // The trimmed form is both what is stored and what is posted.
  ASSERT_TRUE(publish_mailbox(*state, "  mb-new \t").has_value());
  EXPECT_EQ(entry("my_mailbox"), "mb-new");
  EXPECT_EQ(publications(), (std::vector<std::string>{posted_for("mb-new")}));

  ASSERT_TRUE(messenger_app::face::core_session()
                  .rotation()
                  .mark_rotation_recovery_pending(db())
                  .has_value());
  // The refusal holds even though a mailbox is already stored and a relay is set, and the stored
  // one stays.
  EXPECT_EQ(publish_mailbox(*state, "mb-later").error(),
            messenger_app::face::kRotationPendingRefusal);
  EXPECT_EQ(entry("my_mailbox"), "mb-new");
}

}  // namespace
}  // namespace app_lib
