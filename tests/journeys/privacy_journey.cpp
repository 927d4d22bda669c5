// Journey: the privacy settings of an identity on the developer network, as a newcomer meets them
// in English. Like every profile made there, Anna saves no relay of her own: her mailbox lives on
// the relays of its swarm in the registry's list. Asking strangers for a first-contact token
// reaches those relays, and the switch stays as she set it, with no refusal under it.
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
    const std::string box = "document.querySelector('[data-switch=require_token]')";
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
};

TEST_F(Privacy, AFirstContactTokenIsDemandedAndNoLongerWithoutARelayOfOnesOwn) {
  DevnetProcess& devnet = start_devnet();
  ASSERT_TRUE(devnet.ready());
  Person& anna = devnet_person("anna");
  ASSERT_NO_FATAL_FAILURE(anna.onboard(kEnglish));
  auto& p = anna.page();
  ASSERT_TRUE(p.click("Settings", "nav"));
  ASSERT_TRUE(p.click("Privacy"));
  ASSERT_NO_FATAL_FAILURE(requires_token(anna, true));
  ASSERT_NO_FATAL_FAILURE(requires_token(anna, false));
}

}  // namespace
}  // namespace journeys
