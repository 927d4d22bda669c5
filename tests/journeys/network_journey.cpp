// Journey 2: two new people set up the network by a relay address. An address that is not one
// is refused with its reason; once the real one is saved, with no lock and no restart, a first
// message each way arrives.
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

}  // namespace
}  // namespace journeys
