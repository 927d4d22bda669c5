/*
 * Builds a call signal by copying the magic and the text into one buffer, and recovers the text by
 * checking and cutting off that same prefix.
 */
#include "messenger_app/calls/call_signal.h"

#include <algorithm>

#include "base/utf8.h"

namespace messenger_app::calls {

base::Bytes call_signal_plaintext(base::ByteView text) {
  base::Bytes out(kCallSignalMagic.size() + text.size());
  std::copy(kCallSignalMagic.begin(), kCallSignalMagic.end(), out.begin());
  std::copy(text.begin(), text.end(), out.begin() + kCallSignalMagic.size());
  return out;
}

std::optional<std::string> parse_call_signal(base::ByteView plaintext) {
  // The size test comes first because std::equal reads eight bytes of the plaintext.
  if (plaintext.size() < kCallSignalMagic.size() ||
      !std::equal(kCallSignalMagic.begin(), kCallSignalMagic.end(), plaintext.begin()))
    return std::nullopt;
  return base::lossy_utf8(base::as_text(plaintext.subspan(kCallSignalMagic.size())));
}

}  // namespace messenger_app::calls
