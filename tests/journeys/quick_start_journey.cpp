// Journey: the README's Quick start, "Two people on one machine", step by step as a newcomer
// follows it. `make devnet` is tavrin-devnet with its own defaults; `make devnet-run` and
// `PERSON=boris make devnet-run` are two windows on the environment file it wrote, on the state
// roots those commands open (people/anna and people/boris beside the devnet). Each makes a
// Tavrin identity in English and does nothing else to reach the network; Anna's address from My
// card goes to Boris, who adds her and writes; she accepts his request and answers.
#include "journey.h"

namespace journeys {
namespace {

class QuickStart : public Journey {};

TEST_F(QuickStart, TwoPeopleOnOneMachineWriteEachOtherOnTheDevnet) {
  // 1. make devnet
  DevnetProcess& devnet = start_devnet();
  ASSERT_TRUE(devnet.ready());
  // 2. and 3. make devnet-run; PERSON=boris make devnet-run
  Person& anna = devnet_person("anna");
  Person& boris = devnet_person("boris");
  // 4. A Tavrin identity in each window, in English, and nothing else.
  side_by_side({[&] { anna.onboard(kEnglish); }, [&] { boris.onboard(kEnglish); }});
  ASSERT_FALSE(HasFailure());
  // 5. to 7. Anna's address from My card; Boris adds her and writes; she accepts and reads it,
  ASSERT_NO_FATAL_FAILURE(meet(boris, anna, "Hello Anna, it's Boris"));
  // and answers, which he reads.
  ASSERT_NO_FATAL_FAILURE(anna.send("Hello Boris"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Hello Boris"));
}

}  // namespace
}  // namespace journeys
