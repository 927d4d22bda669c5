#include "messenger_app/face/testing/fake_texts.h"

#include "families.h"

namespace messenger_app::face::testing {

OutgoingStaging& FakeTexts::staging() { return core_texts().staging(); }
std::string FakeTexts::new_message_id() { return core_texts().new_message_id(); }

}  // namespace messenger_app::face::testing
