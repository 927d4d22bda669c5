// Message search over a real profile: what matches and how it is shown, blocked chats, edits and
// deletions, the hit cap and the examination budget, supersession by a newer search and the lock
// between batches.
#include "app_lib/conversations/search.h"

#include <gtest/gtest.h>

#include "conversation_profile.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/groups.h"

namespace app_lib {
namespace {

using testing::attachment_body;

class Search : public testing::ConversationProfile {
 protected:
  // `count` messages in one transaction, "filler N" unless `body` gives another for N.
  void many(std::string_view chat_id, size_t count,
            const std::function<std::string(size_t)>& body) {
    auto tx = MUST(store_of(db()).immediate_tx());
    for (size_t n = 0; n < count; ++n)
      message(chat_id, std::string(chat_id) + "-" + std::to_string(n), "in", body(n));
    MUST(tx.commit());
  }
  static std::vector<std::string> snippets(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const SearchHit& hit : hits) out.push_back(hit.chat_id + ": " + hit.snippet);
    return out;
  }
  // The refusal of a search that should not have answered.
  static std::string refusal(const base::Result<std::vector<SearchHit>, std::string>& answer) {
    return answer ? "(answered " + std::to_string(answer->size()) + " hits)" : answer.error();
  }
  std::vector<std::string> found(std::string_view query) {
    auto hits = search_messages_in(*state, query);
    EXPECT_TRUE(hits) << query << ": " << hits.error();
    return hits ? snippets(*hits) : std::vector<std::string>{};
  }
};

TEST_F(Search, WhatMatchesAndHowItIsShown) {
  contact("mallory", "Blocked");
  thread("anna");
  thread("boris");
  thread("mallory");
  blob("calias:anna", "Аня");
  blob("cprof_name:anna", "Anna K.");
  blob("cprof_name:boris", "Boris");
  message("anna", "a1", "in", "Встреча в пятницу");
  message("anna", "a2", "out", R"({"_m":1,"t":"edit","text":"секретное слово"})");
  message("anna", "a3", "in", R"({"_m":1,"t":"text","text":"секретное место"})");
  message("anna", "a4", "in", R"({"_m":1,"t":"react","text":"секретное"})");
  message("anna", "a5", "in", attachment_body(R"({"filename":"Report-Q3.pdf"})"));
  message("boris", "b1", "in", attachment_body(R"({"filename":"note-q3.ogg"})"));
  message("boris", "b4", "in", attachment_body(R"({"filename":"voice-0a3.ogg"})"));
  message("boris", "b2", "out", "встреча перенесена, отчёт-q3 готов");
  message("boris", "b3", "in", std::string(120, 'z') + " q3");
  message("mallory", "m1", "in", "встреча q3 секретное");
  MUST(messenger_store::put_chat_message(
      store_of(db()), {.message_id = "f1",
                       .chat_id = "boris",
                       .direction = "in",
                       .status = "Fetched",
                       .body = messenger_app::messaging::encrypt_history(
                           messenger_app::testing::test_key(9), base::as_bytes("встреча"))}));

  struct Case {
    std::string query;
    std::vector<std::string> hits;  // newest first
  };
  const std::string long_snippet = "boris: " + std::string(96, 'z');
  const Case cases[] = {
      // Capitals find small letters, Cyrillic included; blanks around the query do not count.
      {"  ВСТРЕЧА ", {"boris: встреча перенесена, отчёт-q3 готов", "anna: Встреча в пятницу"}},
      // A plain substring: inside words, and no wildcard.
      {"реча", {"boris: встреча перенесена, отчёт-q3 готов", "anna: Встреча в пятницу"}},
      {"встр%", {}},
      {"встреча*", {}},
      // An edit or a reaction is never a hit; a structured text shows its text.
      {"секретное", {"anna: секретное место"}},
      // Files by name, shown by their preview text; a blocked chat's messages never.
      {"q3", {long_snippet, "boris: встреча перенесена, отчёт-q3 готов",
              "boris: 📎 note-q3.ogg", "anna: 📎 Report-Q3.pdf"}},
      {"0a3", {"boris: 🎤 Голосовое"}},
      {"report", {"anna: 📎 Report-Q3.pdf"}},
      {"absent", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.query), c.hits) << c.query;

  auto hits = MUST(search_messages_in(*state, "пятницу"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].display_name, "Аня");
  EXPECT_GT(hits[0].timestamp, 0);
  EXPECT_EQ(hits[0].timestamp % 60000, 0);
  EXPECT_EQ(MUST(search_messages_in(*state, "перенесена"))[0].display_name, "Boris");
}

// As the conversation shows them: a message its sender deleted is never found, one it edited
// is found and shown by its newest text; a deletion or edit from the other side of the chat, or
// for a message of another chat with the same id, changes nothing.
TEST_F(Search, EditsAndDeletionsOfTheSenderAreFollowed) {
  thread("anna");
  thread("boris");
  // A structured body of kind `t` naming `id` under `key`, with `words` as its text if any.
  const auto body = [](std::string_view t, std::string_view key, std::string_view id,
                       std::string_view words = "") {
    std::string out = R"({"_m":1,"t":")" + std::string(t) + R"(",")" + std::string(key) + R"(":")" +
                      std::string(id) + R"(")";
    if (!words.empty()) out += R"(,"text":")" + std::string(words) + R"(")";
    return out + "}";
  };
  const auto text = [&](std::string_view cid, std::string_view words) {
    return body("text", "cid", cid, words);
  };
  const auto edit = [&](std::string_view target, std::string_view words) {
    return body("edit", "target", target, words);
  };
  const auto del = [&](std::string_view target) { return body("del", "target", target); };
  // Oldest first.
  message("anna", "a1", "in", text("c1", "старая встреча"));
  message("anna", "a2", "in", edit("c1", "первая правка"));
  message("anna", "a3", "in", edit("c1", "новая встреча"));
  message("anna", "a4", "in", text("c2", "удалённая тайна"));
  message("anna", "a5", "in", del("c2"));
  message("boris", "b1", "in", text("c2", "тайна другого чата"));
  message("anna", "a6", "in", text("c3", "чужая тайна"));
  message("anna", "a7", "out", del("c3"));
  message("anna", "a8", "out", edit("c3", "подмена"));
  message("anna", "a9", "out", text("c4", "правка, потом удаление"));
  message("anna", "a10", "out", edit("c4", "исправлено"));
  message("anna", "a11", "out", del("c4"));
  message("anna", "a12", "out", edit("c4", "исправлено снова"));
  message("anna", "a13", "in", text("c5", "правка без текста"));
  message("anna", "a14", "in", body("edit", "target", "c5"));

  struct Case {
    std::string query;
    std::vector<std::string> hits;  // newest first
  };
  const Case cases[] = {
      {"встреча", {"anna: новая встреча"}},
      {"старая", {}},
      {"правка", {"anna: правка без текста"}},
      {"тайна", {"anna: чужая тайна", "boris: тайна другого чата"}},
      {"подмена", {}},
      {"исправлено", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.query), c.hits) << c.query;
}

// A group's messages are found as its conversation shows them, under the group's chat: a
// member's deletion hides only that member's own message; a group left is not searched.
TEST_F(Search, TheGroupsMessagesAreFoundByTheirAuthors) {
  thread("anna");
  MUST(messenger_store::create_group(store_of(db()), "g1", "Клуб", "mb-owner", 1));
  MUST(messenger_store::create_group(store_of(db()), "left", "Ушедшие", "mb-owner", 1));
  blob("group_left:left", "1");
  const auto written = [&](std::string_view id, std::string_view author, std::string_view body) {
    message("group:g1", id, "in", body);
    blob("gauthor:" + std::string(id), author);
  };
  written("g-1", "vera", R"({"_m":1,"t":"text","cid":"c1","text":"встреча у фонтана"})");
  written("g-2", "boris", R"({"_m":1,"t":"del","target":"c1"})");
  written("g-3", "vera", R"({"_m":1,"t":"text","cid":"c2","text":"фонтан закрыт"})");
  written("g-4", "vera", R"({"_m":1,"t":"del","target":"c2"})");
  written("g-5", "boris", R"({"_m":1,"t":"text","cid":"c4","text":"фонтан Бориса"})");
  written("g-6", "boris",
          R"({"_m":1,"t":"edit","target":"c4","text":"фонтан Бориса, исправлено"})");
  message("group:g1", "g-7", "out", R"({"_m":1,"t":"text","cid":"c3","text":"мой фонтан"})");
  message("group:left", "l-1", "in", "фонтан ушедших");
  message("anna", "a1", "in", "фонтан в чате");
  EXPECT_EQ(found("фонтан"),
            (std::vector<std::string>{"anna: фонтан в чате", "group:g1: мой фонтан",
                                      "group:g1: фонтан Бориса, исправлено",
                                      "group:g1: встреча у фонтана"}));
}

TEST_F(Search, AnEditInAnEarlierBatchRevisesAMessageOfALaterOne) {
  thread("anna");
  message("anna", "a1", "in", R"({"_m":1,"t":"text","cid":"far","text":"далёкий текст"})");
  message("anna", "a2", "in", R"({"_m":1,"t":"text","cid":"gone","text":"далёкий удалённый"})");
  many("anna", kSearchBatchRows, [](size_t) { return std::string("filler"); });
  message("anna", "a3", "in", R"({"_m":1,"t":"edit","target":"far","text":"далёкий и новый"})");
  message("anna", "a4", "in", R"({"_m":1,"t":"del","target":"gone"})");
  std::vector<size_t> batches;
  auto hits =
      search_messages_in(*state, "далёкий", [&](size_t batch) { batches.push_back(batch); });
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(snippets(*hits), std::vector<std::string>{"anna: далёкий и новый"});
  EXPECT_EQ(batches, (std::vector<size_t>{0, 1}));
}

TEST_F(Search, ShortQueriesAnswerEmptyAndSupersedeNothing) {
  thread("anna");
  message("anna", "a1", "in", "а б в");
  for (const char* query : {"", "   ", "а", "  б  ", "\t\xd0\xb2\n"}) {
    const uint64_t before = SEARCH_GENERATION.load();
    EXPECT_EQ(found(query), std::vector<std::string>{}) << query;
    EXPECT_EQ(SEARCH_GENERATION.load(), before) << query;
  }
  lock_profile();
  // Nothing is looked at, so a locked profile is no error either.
  EXPECT_TRUE(search_messages_in(*state, "а"));
  EXPECT_EQ(refusal(search_messages_in(*state, "аб")), "locked");
}

TEST_F(Search, SixtyMatchesGiveTheFiftyNewest) {
  thread("anna");
  thread("boris");
  for (int n = 0; n < 60; ++n)
    message(n % 2 ? "anna" : "boris", "m" + std::to_string(n), "in", "match " + std::to_string(n));
  std::vector<std::string> newest;
  for (int n = 59; n >= 10; --n)
    newest.push_back(std::string(n % 2 ? "anna" : "boris") + ": match " + std::to_string(n));
  EXPECT_EQ(found("MATCH"), newest);
}

TEST_F(Search, OnlyTheNewest20000AreExamined) {
  thread("anna");
  // Oldest first: number 10,000 is the 20,000th newest, number 9,999 lies beyond the budget.
  many("anna", 30'000, [](size_t n) {
    return n == 9'999 || n == 10'000 ? "needle " + std::to_string(n) : std::string("filler");
  });
  std::vector<size_t> batches;
  auto hits = search_messages_in(*state, "needle", [&](size_t batch) { batches.push_back(batch); });
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(snippets(*hits), std::vector<std::string>{"anna: needle 10000"});
  EXPECT_EQ(batches, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(Search, ANewerSearchSupersedesARunningOne) {
  thread("anna");
  message("anna", "a1", "in", "alpha beta");
  struct Case {
    std::string second_query;
    std::vector<std::string> second_hits;
    bool first_superseded;
  };
  const Case cases[] = {
      {"beta", {"anna: alpha beta"}, true},
      {"other", {}, true},  // any search that passes the query check
      {" b ", {}, false},   // too short to count
  };
  for (const Case& c : cases) {
    std::optional<base::Result<std::vector<SearchHit>, std::string>> second;
    auto first = search_messages_in(*state, "alpha", [&](size_t) {
      if (!second) second = search_messages_in(*state, c.second_query);
    });
    ASSERT_TRUE(second);
    ASSERT_TRUE(*second) << second->error();
    EXPECT_EQ(snippets(**second), c.second_hits) << c.second_query;
    if (c.first_superseded) {
      EXPECT_EQ(refusal(first), kSearchSuperseded) << c.second_query;
    } else {
      ASSERT_TRUE(first) << first.error();
      EXPECT_EQ(snippets(*first), std::vector<std::string>{"anna: alpha beta"});
    }
  }
}

TEST_F(Search, TheProfileChangingBetweenBatches) {
  thread("anna");
  many("anna", kSearchBatchRows + 1, [](size_t n) { return "row " + std::to_string(n); });
  struct Case {
    std::string name;
    std::function<void()> between_batches;
    std::string answer;
  };
  const Case cases[] = {
      {"another identity unlocked",
       [&] { backend().history_key.emplace(messenger_app::testing::test_key(9)); },
       std::string(kSearchSuperseded)},
      {"history key gone", [&] { backend().history_key.reset(); }, std::string(kSearchSuperseded)},
      {"locked", [&] { lock_profile(); }, "locked"},  // last: the store stays closed
  };
  for (const Case& c : cases) {
    backend().history_key.emplace(history_key());
    auto hits = search_messages_in(*state, "nothing like it", [&](size_t batch) {
      if (batch == 0) c.between_batches();
    });
    EXPECT_EQ(refusal(hits), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace app_lib
