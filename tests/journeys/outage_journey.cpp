// Journey: writing while the network fails. A message written while the relay is down, or
// while it is frozen past the time a request waits, is delivered once it is back without
// anything pressed; one deleted after its attempt went into the frozen relay is said to be
// gone from this device only; a "Not sent" message or file sent again with Retry arrives once
// (the file as it was), and one deleted never leaves; and each stays so after both people quit
// and start again.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "file_steps.h"
#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWaiting = "Ждёт сети";
constexpr const char* kDelivered = "Доставлено";
constexpr const char* kNotSent = "Не отправлено";
constexpr const char* kRows = "[data-role=message]";
constexpr const char* kShownTexts = "[aria-label='Сообщения'] [data-role=message-text]";

// A delivery waits on the retry schedule and on the other side's mail fetch.
constexpr auto kDeliveryLimit = 90s;

class OutageJourney : public Journey {
 protected:
  // Anna and Boris on a relay of their own (started with `env`), onboarded side by side, in the
  // conversation Anna began with "Привет".
  void meet_on_a_relay(std::map<std::string, std::string> env = {}) {
    const std::string base = start_relay("", std::move(env));
    relay_ = &relay_at(base);
    anna_ = &person("anna");
    boris_ = &person("boris");
    set_up({anna_, boris_}, base);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(meet(*anna_, *boris_, "Привет"));
  }

  // Both quit and start again. Boris stays on his chat list while Anna, back in the
  // conversation, writes once more: his chat counts as unread what reached him since, which is
  // that message alone unless Anna's program sent something again at its start, or one of
  // `may_arrive` (texts whose attempt went into a relay that did not answer, which it may hand
  // on whenever it wakes) reached him late. Then he reads.
  void restart_both(Person& anna, Person& boris, const std::set<std::string>& may_arrive = {}) {
    // The page marks the open conversation read after it has drawn what arrived and counted it
    // in the chat list. A row without an unread count says nothing while the list has not yet
    // been read since the newest message was drawn: Boris quits once his chat row's preview is
    // the newest message the conversation shows and the row counts nothing unread, or a message
    // he saw would count again.
    const std::string all_read =
        "(() => { const texts = document.querySelectorAll(\"[aria-label='Сообщения'] "
        "[data-role=message-text]\"); const newest = texts[texts.length - 1]?.innerText;"
        " const row = document.querySelector('[data-role=chat-row]'); return !!newest && !!row &&"
        " !row.querySelector('[data-role=unread]') &&"
        " !!row.querySelector('[data-role=chat-preview]')?.innerText.includes(newest); })()";
    // What he has seen is what the page shows while all of it reads as read: a message that
    // came between the look at the row and the read of the texts would be taken for seen though
    // the page may not have marked it yet, so the two are taken again until nothing came between
    // them.
    std::vector<std::string> seen;
    do {
      seen = boris.page().texts(kShownTexts);
      ASSERT_TRUE(boris.page().wait(all_read)) << boris.page().visible_text("main");
    } while (boris.page().texts(kShownTexts) != seen);
    side_by_side({[&] {
                    anna.restart();
                    anna.open_only_chat();
                  },
                  [&] {
                    boris.restart();
                    ASSERT_TRUE(boris.page().click("Чаты", "nav"));
                  }});
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(anna.send("Снова здесь"));
    // Boris's one chat is Anna's.
    ASSERT_TRUE(boris.page().wait_for_text("Снова здесь", kDeliveryLimit, "[data-role=chat-row]"))
        << boris.page().visible_text("main");
    const std::vector<std::string> counts =
        boris.page().texts("[data-role=chat-row] [data-role=unread]");
    ASSERT_NO_FATAL_FAILURE(boris.open_only_chat());
    ASSERT_NO_FATAL_FAILURE(boris.sees("Снова здесь"));
    const std::vector<std::string> shown = boris.page().texts(kShownTexts);
    ASSERT_EQ(counts.size(), 1u) << boris.page().visible_text("main");
    const size_t unread = std::strtoul(counts[0].c_str(), nullptr, 10);
    // The unread ones are the newest he is shown: "Снова здесь" last, and before it only what
    // may have come late and was not shown when he quit.
    std::string listed;
    for (const auto& text : shown) listed += "\n  " + text;
    ASSERT_TRUE(unread >= 1 && unread <= shown.size()) << counts[0] << " unread of:" << listed;
    EXPECT_EQ(shown.back(), "Снова здесь") << listed;
    for (size_t i = shown.size() - unread; i + 1 < shown.size(); ++i) {
      EXPECT_TRUE(may_arrive.contains(shown[i]) &&
                  std::find(seen.begin(), seen.end(), shown[i]) == seen.end())
          << "\"" << shown[i] << "\" counted unread after the restart, of:" << listed;
    }
  }

  // Each text shows `copies` times on both sides.
  void shown_on_both(Person& anna, Person& boris, const std::vector<std::string>& texts,
                     size_t copies) {
    for (const auto& text : texts) {
      EXPECT_EQ(anna.copies_of(text), copies) << "Anna, \"" << text << "\"";
      EXPECT_EQ(boris.copies_of(text), copies) << "Boris, \"" << text << "\"";
    }
  }

  // Each file shows `copies` times on both sides.
  void files_on_both(Person& anna, Person& boris, const std::vector<std::string>& files,
                     size_t copies) {
    for (const auto& file : files) {
      EXPECT_EQ(copies_of_file(anna, file), copies) << "Anna, " << file;
      EXPECT_EQ(copies_of_file(boris, file), copies) << "Boris, " << file;
    }
  }

  JourneyRelay* relay_ = nullptr;
  Person* anna_ = nullptr;
  Person* boris_ = nullptr;
};

// Two suites, so that their windows run side by side.
class SendsAcrossOutages : public OutageJourney {};
class NotSentMessages : public OutageJourney {};

TEST_F(SendsAcrossOutages, WhatIsWrittenWhileTheRelayIsDownOrFrozenArrivesOnceByItself) {
  ASSERT_NO_FATAL_FAILURE(meet_on_a_relay());
  JourneyRelay& relay = *relay_;
  Person& anna = *anna_;
  Person& boris = *boris_;

  // The relay dies; Anna writes all the same, and the message waits for the network.
  relay.kill();
  ASSERT_NO_FATAL_FAILURE(anna.send("Пока реле лежит"));
  ASSERT_NO_FATAL_FAILURE(anna.sees_state("Пока реле лежит", kWaiting));
  ASSERT_TRUE(relay.bring_back());
  ASSERT_NO_FATAL_FAILURE(anna.sees_state("Пока реле лежит", kDelivered, kDeliveryLimit));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Пока реле лежит"));

  // The relay stops answering, but keeps its port: the send waits out its requests' time-outs
  // and then for the network; the relay wakes up only after that.
  relay.freeze();
  ASSERT_NO_FATAL_FAILURE(anna.send("Пока реле молчит"));
  ASSERT_NO_FATAL_FAILURE(anna.sees_state("Пока реле молчит", kWaiting, kDeliveryLimit));
  // A message whose attempt went into the frozen relay and timed out may still arrive when it
  // wakes up: deleted, it goes from this device only, and the page says so before the relay is
  // back. (An attempt under way refuses the Delete; it is pressed again once the row waits.)
  ASSERT_NO_FATAL_FAILURE(anna.send("Удали, пока молчит"));
  bool deleted = false;
  for (int attempt = 0; attempt < 5 && !deleted; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(anna.sees_state("Удали, пока молчит", kWaiting, kDeliveryLimit));
    ASSERT_TRUE(anna.page().click_in_row("Удалить", kRows, "Удали, пока молчит"));
    deleted = anna.page().wait_gone("Удали, пока молчит", "[aria-label='Сообщения']");
  }
  ASSERT_TRUE(deleted) << anna.page().visible_text("[aria-label='Сообщения']");
  EXPECT_TRUE(anna.page().wait_for_text("только на этом устройстве", "[data-role=deleted-notice]"))
      << anna.page().visible_text("[data-role=conversation]");
  relay.thaw();
  ASSERT_NO_FATAL_FAILURE(anna.sees_state("Пока реле молчит", kDelivered, kDeliveryLimit));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Пока реле молчит"));
  shown_on_both(anna, boris, {"Пока реле лежит", "Пока реле молчит"}, 1);

  ASSERT_NO_FATAL_FAILURE(restart_both(anna, boris, {"Удали, пока молчит"}));
  shown_on_both(anna, boris, {"Привет", "Пока реле лежит", "Пока реле молчит", "Снова здесь"}, 1);
  EXPECT_LE(boris.copies_of("Удали, пока молчит"), 1u);
}

// The relay keeps envelopes for 20 s, so that a message or a file waits for the network that
// long and then shows "Not sent".
TEST_F(NotSentMessages, RetryDeliversOnceAndADeletedMessageNeverLeaves) {
  ASSERT_NO_FATAL_FAILURE(meet_on_a_relay({{"TAVRIN_RELAY_TTL", "20"}}));
  JourneyRelay& relay = *relay_;
  Person& anna = *anna_;
  Person& boris = *boris_;

  // The files go first, so that the texts stay the newest messages on both sides.
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += char((i * 167 + i / 5) & 0xff);
  const auto again = dir() / "again.bin";
  const auto dropped = dir() / "dropped.bin";
  write_all(again, bytes);
  write_all(dropped, bytes.substr(0, 5000));

  relay.kill();
  ASSERT_NO_FATAL_FAILURE(attach(anna, again, "again.bin"));
  ASSERT_NO_FATAL_FAILURE(attach(anna, dropped, "dropped.bin"));
  ASSERT_NO_FATAL_FAILURE(anna.send("Отправь меня снова"));
  ASSERT_NO_FATAL_FAILURE(anna.send("Удали меня"));
  ASSERT_NO_FATAL_FAILURE(sees_file_state(anna, "again.bin", kNotSent, kDeliveryLimit));
  ASSERT_NO_FATAL_FAILURE(sees_file_state(anna, "dropped.bin", kNotSent, kDeliveryLimit));
  ASSERT_NO_FATAL_FAILURE(anna.sees_state("Отправь меня снова", kNotSent, kDeliveryLimit));
  ASSERT_NO_FATAL_FAILURE(anna.sees_state("Удали меня", kNotSent, kDeliveryLimit));
  ASSERT_TRUE(anna.page().click_in_row("Удалить", kRows, "Удали меня"));
  ASSERT_TRUE(anna.page().wait_gone("Удали меня", "[aria-label='Сообщения']"));
  ASSERT_TRUE(anna.page().click_in_row("Удалить", kRows, "dropped.bin"));
  ASSERT_TRUE(anna.page().wait_gone("dropped.bin", "[aria-label='Сообщения']"));

  ASSERT_TRUE(relay.bring_back());
  ASSERT_TRUE(anna.page().click_in_row("Повторить", kRows, "again.bin"));
  ASSERT_NO_FATAL_FAILURE(sees_file_state(anna, "again.bin", kDelivered, kDeliveryLimit));
  ASSERT_NO_FATAL_FAILURE(
      receive(boris, again, "again.bin", dir() / "boris-again.bin", kDeliveryLimit));
  ASSERT_TRUE(anna.page().click_in_row("Повторить", kRows, "Отправь меня снова"));
  ASSERT_NO_FATAL_FAILURE(anna.sees_state("Отправь меня снова", kDelivered, kDeliveryLimit));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Отправь меня снова"));

  ASSERT_NO_FATAL_FAILURE(restart_both(anna, boris));
  shown_on_both(anna, boris, {"Привет", "Отправь меня снова", "Снова здесь"}, 1);
  shown_on_both(anna, boris, {"Удали меня"}, 0);
  files_on_both(anna, boris, {"again.bin"}, 1);
  files_on_both(anna, boris, {"dropped.bin"}, 0);
}

}  // namespace
}  // namespace journeys
