// A stand-in for texts and files (one-to-one sends, their retries and deletes, attachments): each
// operation records its call and answers what the test set. Used by one thread at a time.
#pragma once

#include "messenger_app/face/texts.h"

namespace messenger_app::face::testing {

class FakeTexts : public Texts {};

}  // namespace messenger_app::face::testing
