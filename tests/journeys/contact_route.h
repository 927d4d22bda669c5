// The road of journey 3, shared by its routes: Anna shows her card in a form, the other person
// adds her by what it shows and writes; Anna accepts and answers; each text ends "Доставлено".
#pragma once

#include "journey.h"

namespace journeys {

struct Route {
  const char* person;
  const char* form;  // as My card's list reads it; "" for the mailbox address
};

inline void texts_both_ways(Person& anna, Person& other, const Route& route) {
  const std::string invitation = anna.my_card(route.form);
  ASSERT_FALSE(invitation.empty());
  ASSERT_NO_FATAL_FAILURE(other.add_contact(invitation));
  ASSERT_NO_FATAL_FAILURE(other.write_to_contact());
  const std::string first = "Это " + std::string(route.person) + ", привет";
  ASSERT_NO_FATAL_FAILURE(other.send(first));

  const std::string chat = anna.accept_request();
  ASSERT_NO_FATAL_FAILURE(anna.open_chat(chat));
  ASSERT_NO_FATAL_FAILURE(anna.sees(first));
  const std::string answer = "Рада тебе, " + std::string(route.person);
  ASSERT_NO_FATAL_FAILURE(anna.send(answer));
  ASSERT_NO_FATAL_FAILURE(other.sees(answer));
  ASSERT_NO_FATAL_FAILURE(other.sees_state(first, "Доставлено"));
  ASSERT_NO_FATAL_FAILURE(anna.sees_state(answer, "Доставлено"));
}

}  // namespace journeys
