// The outcome of the profile's last bootstrap handshake as one line of text
// ("bootstrap_handshake_v1") that status and diagnostic screens show: "accepted epoch=…
// height=… swarm=… sources=a,b" or "refused " and the error's text. An accepted network named
// by two sources or more also passes its chain height on as the observed chain tip. Runs on the
// database handle's thread; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/first_contact/roster_handshake.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::first_contact {

inline constexpr std::string_view kHandshakeOutcomeKey = "bootstrap_handshake_v1";

void note_handshake_outcome(messenger_store::EncryptedDb& db, const AcceptedNetwork& accepted);
void note_handshake_outcome(messenger_store::EncryptedDb& db, const RosterHandshakeError& error);

// The stored line; nothing when absent, unreadable or not UTF-8.
std::optional<std::string> stored_handshake_outcome(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::first_contact
