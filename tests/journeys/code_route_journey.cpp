// Journey 3 by the invitation code: Vera adds Anna by the eight-character code her card shows,
// writes; Anna accepts and answers; the answer reaches Vera's chat and both texts end
// "Доставлено". Then Anna invites her to a group, whose invitation Vera meets and takes, and
// they write in it.
#include "contact_route.h"
#include "group_steps.h"

namespace journeys {
namespace {

class ContactByCode : public Journey {
 protected:
  // Vera adds Anna by her code and they text both ways.
  void meet_by_code() {
    const std::string relay = start_relay();
    anna_ = &person("anna");
    vera_ = &person("vera");
    set_up({anna_, vera_}, relay);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(texts_both_ways(*anna_, *vera_, {"vera", "Код приглашения"}));
  }

  Person* anna_ = nullptr;
  Person* vera_ = nullptr;
};

TEST_F(ContactByCode, ACodeGivesAContactThatTextsBothWays) { meet_by_code(); }

// Vera knows Anna by the request key her code stands for, while Anna's group is signed by her
// account's own key: the invitation that names Vera comes before the letter that binds the two
// keys, and is still shown once that letter is read.
TEST_F(ContactByCode, WhoCameByTheCodeIsInvitedToAGroupAndWritesInIt) {
  ASSERT_NO_FATAL_FAILURE(meet_by_code());
  Person& anna = *anna_;
  Person& vera = *vera_;
  // Anna names her once the chat is confirmed, as her list of contacts to add shows it.
  ASSERT_NO_FATAL_FAILURE(anna.name_contact(anna.confirmed_conversation_name(), "Вера"));

  const std::string group = "Соседи";
  ASSERT_NO_FATAL_FAILURE(create_group(anna, group));
  ASSERT_NO_FATAL_FAILURE(add_member(anna, "Вера", "Участники · 2"));
  ASSERT_NO_FATAL_FAILURE(accept_invitation(vera, group));
  for (auto [writer, reader, text] :
       {std::tuple{&vera, &anna, "Вера в группе"}, std::tuple{&anna, &vera, "Анна в группе"}}) {
    SCOPED_TRACE(text);
    ASSERT_NO_FATAL_FAILURE(open_group(*writer, group));
    ASSERT_NO_FATAL_FAILURE(write_in_group(*writer, text));
    ASSERT_NO_FATAL_FAILURE(open_group(*reader, group));
    EXPECT_TRUE(reader->page().wait_for_text(text, "[data-role=group-chat]")) << reader->name();
  }
}

}  // namespace
}  // namespace journeys
