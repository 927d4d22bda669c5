// Journey (e): Anna declines a stranger's request, as the dialog promises without telling or
// blocking him; when Boris writes again, his new text comes to her as a new request, which she
// accepts, and the conversation holds only what he wrote after the decline.
#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

class DeclinedRequest : public Journey {};

TEST_F(DeclinedRequest, TheSendersNextTextIsANewRequest) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  set_up({&anna, &boris}, relay);
  ASSERT_FALSE(HasFailure());

  ASSERT_NO_FATAL_FAILURE(boris.add_contact(anna.my_card("Полная карточка")));
  ASSERT_NO_FATAL_FAILURE(boris.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(boris.send("Можно познакомиться?"));

  ASSERT_NO_FATAL_FAILURE(anna.decline_request());

  ASSERT_NO_FATAL_FAILURE(boris.send("Это снова я"));
  const std::string chat = anna.accept_request();
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(anna.open_chat(chat));
  ASSERT_NO_FATAL_FAILURE(anna.sees("Это снова я"));
  EXPECT_FALSE(anna.page().shows("Можно познакомиться?", "[aria-label='Сообщения']"));
  // She answers, as to any contact, and Boris reads it.
  ASSERT_NO_FATAL_FAILURE(anna.send("Теперь можно"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Теперь можно"));
}

}  // namespace
}  // namespace journeys
