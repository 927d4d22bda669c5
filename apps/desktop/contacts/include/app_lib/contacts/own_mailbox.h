// The own mailbox id, kept by the core, under which contacts reach this identity, and the posting
// of the identity's prekey bundle publication for it to the messaging worker. Nothing here does
// network work: publication runs later on the worker's thread. ensure_and_publish_mailbox runs
// under its caller's AppState lock; the commands take the lock themselves.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class AppState;
struct Backend;

inline constexpr std::string_view kNoMailboxAddress = "не удалось получить адрес почтового ящика";
inline constexpr std::string_view kBlankMailbox = "mailbox-empty";

// The own mailbox: the stored one, else the account mailbox derived and stored. Makes sure the
// device identity exists and, when a relay target for the mailbox is at hand and a client can
// be made for it, posts the publication to the running worker; with no relay known yet, it
// posts it too when the profile's network set-up names a registry (its relay list is on the
// way). The
// empty text, doing nothing, without an open store or while an identity-rotation recovery is
// pending, and when no mailbox can be derived.
std::string ensure_and_publish_mailbox(Backend& backend);

// The stored own mailbox; the empty text while locked or when none is stored.
std::string my_mailbox(AppState& state);

// ensure_and_publish_mailbox as a command: "locked", or kNoMailboxAddress for an empty answer.
base::Result<std::string, std::string> ensure_mailbox(AppState& state);

// Makes the trimmed `mailbox` the own mailbox and posts its publication. "locked" without a
// worker, kBlankMailbox for a blank mailbox, the relay-target refusal unchanged; nothing is
// stored or posted after a refusal.
base::Result<void, std::string> publish_mailbox(AppState& state, std::string_view mailbox);

}  // namespace app_lib
