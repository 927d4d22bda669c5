// The UTC time text of the signed bootstrap document, "YYYY-MM-DDTHH:MM:SSZ": texts of this form
// compare in time order as bytes, which is how the program checks them against its clock.
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace messenger_app::relay_bootstrap {

// The proleptic Gregorian date and time of `unix_seconds`; the year has at least 4 digits,
// so years 0 to 9999 give exactly 20 characters.
std::string utc_from_unix(int64_t unix_seconds);

}  // namespace messenger_app::relay_bootstrap
