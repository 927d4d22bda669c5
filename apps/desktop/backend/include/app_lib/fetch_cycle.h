// The pace of an open identity's fetch cycle (the mail fetch, the group sync and the cover
// traffic), which its messaging worker keeps on its own clock. Any thread.
#pragma once

#include <chrono>

namespace messenger_app::face {
class Texts;
}

namespace app_lib {

// The wait before the next fetch cycle: the cover traffic's jitter of 3 to 13 seconds, drawn
// anew each time by the core (`texts`), or the positive number of milliseconds that
// TAVRIN_FETCH_INTERVAL_MS gives.
std::chrono::milliseconds next_fetch_delay(messenger_app::face::Texts& texts);

}  // namespace app_lib
