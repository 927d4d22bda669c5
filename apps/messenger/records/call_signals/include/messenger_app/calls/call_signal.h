// The plaintext of a call signal: the magic "\0TCALL1\0" followed by the interface's signalling
// text, carried as an ordinary one-to-one message and never shown as one. Pure functions; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace messenger_app::calls {

inline constexpr std::string_view kCallSignalMagic{"\0TCALL1\0", 8};

// The magic and then the text's bytes, without a length: the text runs to the end.
base::Bytes call_signal_plaintext(base::ByteView text);

// The text after the magic, invalid UTF-8 replaced by U+FFFD; nothing for a plaintext shorter
// than the magic or beginning otherwise.
std::optional<std::string> parse_call_signal(base::ByteView plaintext);

}  // namespace messenger_app::calls
