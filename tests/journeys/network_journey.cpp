// Journey 2: two new people set up the network by a relay address. An address that is not one
// is refused with its reason; once the real one is saved, with no lock and no restart, a first
// message each way arrives. And a person who saves a relay before it runs is told, in the
// interface's language only, that the key bundle is not on the relay, until the relay answers.
// On the developer network, the relays the chain gateway lists read as working, in the person's
// language, never by the gateway's upper-case name of their state, and the relay stake that its
// gateway does not name reads as unknown in her words, not in the names of the gateway's fields.
#include <algorithm>

#include "base/testing/text_patterns.h"
#include "journey.h"

namespace journeys {
namespace {

class NetworkSetUp : public Journey {};

TEST_F(NetworkSetUp, ARelayAddressIsCheckedAndAFirstMessageEachWayArrivesWithoutALock) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  side_by_side({[&] { anna.onboard(); }, [&] { boris.onboard(); }});
  ASSERT_FALSE(HasFailure());

  ASSERT_NO_FATAL_FAILURE(anna.try_relay("not a relay"));
  EXPECT_TRUE(anna.page().wait_for_text("адрес релея не разбирается как адрес"));
  EXPECT_NE(anna.page().value_of("Адрес реле"), "https://not a relay");

  ASSERT_NO_FATAL_FAILURE(anna.save_relay(relay));
  ASSERT_NO_FATAL_FAILURE(boris.save_relay(relay));
  ASSERT_TRUE(boris.page().wait_for_text("В сети", "header"));

  // Boris writes first, to the address Anna's card shows.
  const std::string address = anna.my_card();
  ASSERT_NO_FATAL_FAILURE(boris.add_contact(address));
  ASSERT_NO_FATAL_FAILURE(boris.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(boris.send("Здравствуй, Анна"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Здравствуй, Анна"));

  const std::string request = anna.accept_request();
  ASSERT_NO_FATAL_FAILURE(anna.open_chat(request));
  ASSERT_NO_FATAL_FAILURE(anna.sees("Здравствуй, Анна"));
  ASSERT_NO_FATAL_FAILURE(anna.send("Привет, Борис"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Привет, Борис"));
}

// Anna, in English, saves the address of a relay that is not running yet: the notice that her
// key bundle is not published reads in English only, with no code of the core in it; the relay
// comes up, the bundle goes out at the next fetch, and the notice is gone within 10 s.
TEST_F(NetworkSetUp, ARelaySavedBeforeItRunsIsNoticedInEnglishUntilItAnswers) {
  const std::string relay = unused_relay_address();
  Person& anna = person("anna");
  ASSERT_NO_FATAL_FAILURE(anna.onboard(kEnglish));
  auto& p = anna.page();
  ASSERT_TRUE(p.click("Settings", "nav"));
  ASSERT_TRUE(p.click("Network"));
  ASSERT_TRUE(p.type("Relay address", relay));
  ASSERT_TRUE(p.click("Save"));
  ASSERT_TRUE(p.wait_for_text("Relay saved", std::chrono::seconds(120))) << p.visible_text("main");

  const std::string notice = "[data-role=publish-notice]";
  ASSERT_TRUE(p.wait("document.querySelector('" + notice + "')", std::chrono::seconds(60)))
      << p.visible_text();
  EXPECT_TRUE(p.shows("Key bundle not published on the relay", notice));
  // No Russian letter, and none of the core's code forms: a CamelCase name, a name with its
  // payload in parentheses, a kebab-case code of three words or more.
  const std::string shown = p.visible_text(notice);
  const bool cyrillic = std::any_of(shown.begin(), shown.end(), [](char c) {
    return uint8_t(c) >= 0xD0 && uint8_t(c) <= 0xD3;  // the lead bytes of U+0400 to U+04FF
  });
  EXPECT_FALSE(cyrillic) << shown;
  EXPECT_FALSE(base::testing::contains_match(shown, R"(\b[A-Z][a-z]+[A-Z]\w*|\w\(|\b[a-z]+(-[a-z]+){2,}\b)"))
      << shown;

  ASSERT_FALSE(start_relay(relay).empty());
  EXPECT_TRUE(p.wait("!document.querySelector('" + notice + "')", std::chrono::seconds(10)))
      << p.visible_text(notice);
}

// Anna, on the developer network, asks Settings → Network for the relays the app knows: the
// chain gateway lists the devnet's relays, each of them a roster member, and every row reads
// "Работает" under its id, not the gateway's "ACTIVE".
TEST_F(NetworkSetUp, TheRelaysTheChainListsAndTheirStakeReadInThePersonsLanguage) {
  DevnetProcess& devnet = start_devnet();
  ASSERT_TRUE(devnet.ready());
  Person& anna = devnet_person("anna");
  ASSERT_NO_FATAL_FAILURE(anna.onboard());
  auto& p = anna.page();
  ASSERT_TRUE(p.click("Настройки", "nav"));
  ASSERT_TRUE(p.click("Сеть"));
  EXPECT_TRUE(p.wait_for_text("Запрашивается у шлюза цепи", "[data-role=network-relays]"))
      << p.visible_text("[data-role=network-relays]");
  ASSERT_TRUE(p.click("Показать", "[data-role=network-relays]"));
  ASSERT_TRUE(p.wait("document.querySelectorAll('[data-role=relays] li').length > 0"))
      << p.visible_text("[data-role=network-relays]");
  for (const auto& row : p.texts("[data-role=relays] li")) {
    EXPECT_TRUE(row.ends_with("Работает")) << row;
    EXPECT_EQ(row.find("ACTIVE"), std::string::npos) << row;
  }

  // Wallet → Relay & staking: the devnet's gateway names no relay stake. The overview and the
  // guide's stake step say so in her words, with the gateway's own note, not in the names of
  // the gateway's fields.
  ASSERT_TRUE(p.click("Кошелёк", "nav"));
  ASSERT_TRUE(p.click("Реле и стейкинг"));
  const std::string unknown = "шлюз не сообщает минимальный стейк. Пометка шлюза: ";
  ASSERT_TRUE(p.wait_for_text(unknown, "[data-role=relay-note]")) << p.visible_text("main");
  ASSERT_TRUE(p.click("Настроить реле"));
  for (int step = 1; step < 11; ++step) ASSERT_TRUE(p.click("Далее"));
  ASSERT_TRUE(p.wait_for_text("Шаг 11 / 13"));
  ASSERT_TRUE(p.wait_for_text(unknown, "[data-role=estimate-error]")) << p.visible_text("main");
  for (const auto& shown : {p.visible_text("[data-role=estimate-error]"), p.visible_text("main")}) {
    EXPECT_EQ(shown.find("relay_min_stake"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Slice F"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace journeys
