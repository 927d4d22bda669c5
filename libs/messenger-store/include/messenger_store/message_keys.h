// The keys of the profile store's entries about one message or one chat: each is its prefix
// followed directly by the message's or the chat's id, unless its comment says otherwise. Every
// reader and writer names these constants, so that profiles already saved keep reading as they
// were written. Plain constants; any thread.
#pragma once

#include <string_view>

namespace messenger_store {

// When the user last read the chat: milliseconds since 1970 as signed decimal text.
inline constexpr std::string_view kReadMarkPrefix = "read:";
// The chat's time-to-live, seconds as signed decimal text.
inline constexpr std::string_view kChatTtlPrefix = "ttl:";
// Beside an outgoing message one of whose attempts may have reached a relay unanswered.
inline constexpr std::string_view kMayHaveLeftPrefix = "send_may_have_left:";
// The payload a one-to-one file's message carried, with the file's key.
inline constexpr std::string_view kSentDescriptorPrefix = "sent_descriptor:";
// By the id of a copy sent to one device: the message id, a line feed and the device tag.
inline constexpr std::string_view kCopyMarkerPrefix = "envout:";

}  // namespace messenger_store
