// Journey: the privacy settings of an identity on the developer network, as a newcomer meets them
// in English. Like every profile made there, Anna saves no relay of her own: her mailbox lives on
// the relays of its swarm in the registry's list. Asking strangers for a first-contact token
// reaches those relays, and the switch stays as she set it, with no refusal under it, also when
// she comes back to Privacy; before she sets it, the page says it cannot tell, since the relays
// are told but never asked. Boris, a stranger holding no token, writes first: his card says why
// the relays refused it and what helps, and she can write to him.
#include <chrono>
#include <thread>

#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

class Privacy : public Journey {
 protected:
  // Settings → Privacy → "Require a first-contact token" set to `on`: the switch reads so once
  // its write is over, and the page names no refusal. Until the new identity's mailbox is
  // published the page says to publish it first: the person tries again a moment later.
  void requires_token(Person& someone, bool on) {
    auto& p = someone.page();
    const std::string box = kSwitch;
    const std::string settled = box + " && !" + box + ".disabled";
    const std::string refusal = ".settings .error-line";
    for (auto deadline = std::chrono::steady_clock::now() + 60s;;) {
      ASSERT_TRUE(p.wait(settled + " && " + box + ".checked === " + (on ? "false" : "true")))
          << p.visible_text("main");
      ASSERT_TRUE(p.click("Require a first-contact token"));
      ASSERT_TRUE(p.wait(settled)) << p.visible_text("main");
      if (!p.shows(kNotPublished, refusal) || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(1s);
    }
    EXPECT_TRUE(p.wait(box + ".checked === " + (on ? "true" : "false"), 1s))
        << p.visible_text("main");
    EXPECT_EQ(p.visible_text(refusal), "") << p.visible_text("main");
  }

  static constexpr const char* kNotPublished = "publish your mailbox first";
  static constexpr const char* kCannotTell = "The relays do not say whether they demand one now";
  inline static const std::string kSwitch = "document.querySelector('[data-switch=require_token]')";
};

TEST_F(Privacy, AFirstContactTokenIsDemandedAndNoLongerWithoutARelayOfOnesOwn) {
  DevnetProcess& devnet = start_devnet();
  ASSERT_TRUE(devnet.ready());
  Person& anna = devnet_person("anna");
  Person& boris = devnet_person("boris");
  side_by_side({[&] { anna.onboard(kEnglish); }, [&] { boris.onboard(kEnglish); }});
  ASSERT_FALSE(HasFailure());
  auto& p = anna.page();
  ASSERT_TRUE(p.click("Settings", "nav"));
  ASSERT_TRUE(p.click("Privacy"));
  // Nothing set from this window yet: neither on nor off, and the hint says why.
  EXPECT_TRUE(p.wait(kSwitch + ".indeterminate")) << p.visible_text("main");
  EXPECT_TRUE(p.shows(kCannotTell, "[data-row=require_token]")) << p.visible_text("main");
  ASSERT_NO_FATAL_FAILURE(requires_token(anna, true));

  // Back in Privacy from another section, the switch is as she set it.
  ASSERT_TRUE(p.click("Chats", "nav"));
  ASSERT_TRUE(p.click("Settings", "nav"));
  ASSERT_TRUE(p.click("Privacy"));
  EXPECT_TRUE(p.wait(kSwitch + ".checked && !" + kSwitch + ".indeterminate"))
      << p.visible_text("main");
  EXPECT_FALSE(p.shows(kCannotTell, "[data-row=require_token]")) << p.visible_text("main");

  // Boris holds no token: the relays refuse his first text, and his card says why and what helps,
  // in words, not the core's name of the refusal.
  const std::string address = anna.my_card();
  ASSERT_NO_FATAL_FAILURE(boris.add_contact(address));
  ASSERT_NO_FATAL_FAILURE(boris.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(boris.send("Hello, Anna"));
  auto& b = boris.page();
  const std::string conversation = "[data-role=conversation]";
  ASSERT_TRUE(b.wait_for_text("Not taken without a first-contact token", 60s, conversation))
      << b.visible_text(conversation);
  EXPECT_TRUE(b.shows("Give them your card", conversation)) << b.visible_text(conversation);
  EXPECT_FALSE(b.shows("Unauthorized", conversation)) << b.visible_text(conversation);

  // She writes to him first, as his card says, and her text reaches him.
  const std::string card = boris.my_card();
  ASSERT_NO_FATAL_FAILURE(anna.add_contact(card));
  ASSERT_NO_FATAL_FAILURE(anna.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(anna.send("Hello, Boris"));
  ASSERT_TRUE(b.click("Chats", "nav"));
  ASSERT_TRUE(b.click_at("[data-role=chat-row]"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Hello, Boris"));

  ASSERT_TRUE(p.click("Settings", "nav"));
  ASSERT_TRUE(p.click("Privacy"));
  ASSERT_NO_FATAL_FAILURE(requires_token(anna, false));
}

}  // namespace
}  // namespace journeys
