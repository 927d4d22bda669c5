// Journey 3 by the invitation code: Vera adds Anna by the eight-character code her card shows,
// writes; Anna accepts and answers; the answer reaches Vera's chat and both texts end
// "Доставлено".
#include "contact_route.h"

namespace journeys {
namespace {

class ContactByCode : public Journey {};

TEST_F(ContactByCode, ACodeGivesAContactThatTextsBothWays) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& vera = person("vera");
  set_up({&anna, &vera}, relay);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(texts_both_ways(anna, vera, {"vera", "Код приглашения"}));
}

}  // namespace
}  // namespace journeys
