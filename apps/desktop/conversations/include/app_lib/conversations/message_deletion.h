// Removing messages from the local history: one message by its id, and a chat's disappearing
// messages. A message is deleted through the profile's worker, which decides its fate: a text
// no relay took goes with everything kept to send it, so it never leaves; one that left goes
// from this device only, and the answer says which. A chat's time-to-live is the core's (seconds;
// 0 or below, or none readable: its messages do not disappear), and purge_expired deletes its
// settled messages last written longer ago than that. Nothing here reaches the network or the
// chat partner. A message's delete is one call to the core with the open identity, which takes
// the AppState lock; every other body holds that lock for its whole work (set_thread_ttl on the
// blocking pool).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace messenger_app::face {
class Session;
struct OpenIdentity;
}  // namespace messenger_app::face

namespace app_lib {

class AppHandle;
class AppState;
struct Backend;

// What a Delete did: kDeletedNeverSent (no relay had taken the message, and nothing will send
// it now) or kDeletedOnThisDevice (it had left, or had come in: only this device's copy went);
// nothing when no message had the id.
using MessageDeletion = std::optional<std::string>;
inline constexpr std::string_view kDeletedNeverSent = "never-sent";
inline constexpr std::string_view kDeletedOnThisDevice = "this-device";

// The command `delete_message`: deletes the message, whatever its chat or state.
// kDeletedNeverSent or kDeletedOnThisDevice; nothing when no message has
// that id; "locked" without a worker; "send-in-flight" while an attempt may be carrying it.
base::Result<MessageDeletion, std::string> delete_message(messenger_app::face::Session& core,
                                                          messenger_app::face::OpenIdentity& open,
                                                          std::string_view message_id);

// The chat's time-to-live in seconds; 0 when it has none or the profile is locked.
int64_t get_thread_ttl(AppState& state, std::string_view chat_id);

// Stores `seconds` (0 and negative values too, which switch disappearing off) in one immediate
// transaction, and only for an id that is a chat or a contact; an unknown id stores nothing
// and is no error.
base::Result<void, std::string> set_thread_ttl_in(Backend& backend, std::string_view chat_id,
                                                  int64_t seconds);
base::Result<void, std::string> set_thread_ttl(const AppHandle& app, std::string_view chat_id,
                                               int64_t seconds);

// Deletes, in one statement, the chat's messages in a settled state ("AcceptedByRelay",
// "Fetched", "Acked", "Expired") last written before `now_millis` minus the time-to-live, and
// answers how many went. A time-to-live whose milliseconds exceed the signed 64-bit range
// finds no message old enough.
base::Result<uint64_t, std::string> purge_expired_at(Backend& backend, std::string_view chat_id,
                                                     uint64_t now_millis);
// purge_expired_at with the wall clock, under the state lock.
base::Result<uint64_t, std::string> purge_expired(AppState& state, std::string_view chat_id);

}  // namespace app_lib
