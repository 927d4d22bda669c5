// Journey 3: a contact made by each route the page offers (short link, full card, mailbox
// address), then a text each way: shown on the other side, and "Доставлено" on the sender's.
// The invitation code's route is code_route_journey.cpp.
#include "contact_route.h"

namespace journeys {
namespace {

class ContactRoutes : public Journey {};

TEST_F(ContactRoutes, ALinkACardAndAnAddressEachGiveAContactThatTextsBothWays) {
  const Route routes[] = {{"gleb", "Короткая ссылка"}, {"dina", "Полная карточка"}, {"egor", ""}};
  const std::string relay = start_relay();
  Person& anna = person("anna");
  std::vector<Person*> everyone = {&anna};
  for (const auto& route : routes) everyone.push_back(&person(route.person));
  set_up(everyone, relay);
  ASSERT_FALSE(HasFailure());
  for (size_t i = 0; i < std::size(routes); ++i) {
    SCOPED_TRACE(std::string(routes[i].person) + " by \"" + routes[i].form + "\"");
    ASSERT_NO_FATAL_FAILURE(texts_both_ways(anna, *everyone[i + 1], routes[i]));
  }
}

}  // namespace
}  // namespace journeys
