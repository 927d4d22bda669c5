// Sharing the own card as a short link and opening pasted ones, over a real profile database and
// scripted relays on loopback: what is refused before any relay is asked, which relays the card
// goes to, and the opened text as the command answers it.
#include "app_lib/contacts/short_card_commands.h"

#include <gtest/gtest.h>

#include "app_lib/contacts/own_mailbox.h"
#include "app_lib/network_operation.h"
#include "contacts_fixture.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/testing/scripted_relay.h"
#include "qr/testing/decode.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;
using messenger_app::testing::ScriptedRelay;

class ShortCards : public testing::ContactsFixture {
 protected:
  // Publishing answers a stored registration bundle.
  static std::string uploaded(std::string_view blob_id) {
    return R"({"blob_id":")" + std::string(blob_id) + R"(","size_bucket":1})";
  }
};

TEST_F(ShortCards, RefusedBeforeAnyRelayIsAsked) {
  ScriptedRelay relay(200, "");
  use_relay(relay.base());
  const std::string link =
      face::core_session().contacts().seal_short_card(base::as_bytes("tavrin:contact#x")).link;
  EXPECT_EQ(publish_short_card(*state).error(), kPublishAddressFirst);
  // Locked, there is no relay setting to fall back on.
  EXPECT_EQ(open_short_card(*state, link).error(), kShortCardNeedsRelay);
  open();
  MUST(ensure_mailbox(*state));
  {
    auto change = state->lock()->network_activity->admit_change({}).apply_now;
    ASSERT_TRUE(change);
    EXPECT_EQ(publish_short_card(*state).error(), kNetworkChangeInProgress);
    EXPECT_EQ(open_short_card(*state, link).error(), kNetworkChangeInProgress);
  }
  for (const char* blank : {"", " \t"}) {
    use_relay(blank);
    EXPECT_EQ(publish_short_card(*state).error(), kShortCardNeedsRelayToPublish) << blank;
    EXPECT_EQ(open_short_card(*state, link).error(), kShortCardNeedsRelay) << blank;
  }
  use_relay(relay.base());
  EXPECT_EQ(open_short_card(*state, "tavrin:contact#x").error(), kShortCardMalformed);
  EXPECT_EQ(relay.requests(), 0);
}

TEST_F(ShortCards, TheOwnCardGoesToTheConfiguredRelayWithItsQrCode) {
  open();
  MUST(ensure_mailbox(*state));
  ScriptedRelay relay;
  use_relay(relay.base());
  relay.answer(503, "");
  EXPECT_EQ(publish_short_card(*state).error(), "Server(503)");
  relay.answer(200, uploaded("x"));
  auto first = publish_short_card(*state);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = publish_short_card(*state);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(first->token, second->token);  // a new key and blob each time
  EXPECT_EQ(qr::testing::decoded_svg(first->qr_svg), first->token);

  // The card is the own link, the same one contact_token shows.
  const auto received = relay.received();
  ASSERT_EQ(received.size(), 3u);
  relay.answer(200, received[1].body);
  auto text = open_short_card(*state, first->token);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, MUST(contact_token(*state)).token);
}

TEST_F(ShortCards, TheOpenedCardIsAnsweredAsSealed) {
  open();
  ScriptedRelay relay;
  use_relay(relay.base());
  struct Case {
    std::string sealed;
    std::optional<std::string_view> error;  // nothing: the sealed text
  };
  const Case cases[] = {
      {" \ttavrin:contact#eyJ2IjoxfQ\n", std::nullopt},
      {"\xff\xfe", kShortCardNotUtf8},
  };
  for (const auto& c : cases) {
    const face::SealedCard sealed =
        face::core_session().contacts().seal_short_card(base::as_bytes(c.sealed));
    relay.answer(200, std::string(base::as_text(sealed.blob)));
    auto text = open_short_card(*state, sealed.link);
    if (c.error)
      EXPECT_EQ(text.error(), *c.error);
    else
      EXPECT_EQ(text.value_or("<refused>"), c.sealed);
  }
  relay.answer(404, "");
  EXPECT_EQ(open_short_card(
                *state, face::core_session().contacts().seal_short_card(base::as_bytes("x")).link)
                .error(),
            "NotFound");
}

}  // namespace
}  // namespace app_lib
