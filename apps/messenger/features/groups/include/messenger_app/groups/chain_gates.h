// The two gates between the network and the receive slots. accept_distribution takes another
// device's sender-key distribution and installs its chain, holds it back as the slot's
// recovery checkpoint, or ignores it; verify_message checks a group message against the
// roster and the slot and names the slot whose chain holds its key. Neither trusts a key a
// payload names: the origin that delivered it must vouch for it, and the group's current
// roster must list it. Free functions on a borrowed profile database, on its thread;
// accept_distribution runs inside the inbound dispatcher's transaction and opens none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups::v2 {

// Every refusal is a silent success that writes nothing: the own chain echoed back, the own
// mailbox claimed by a contact, a key the origin does not vouch for, a bad signature, a
// mailbox the origin does not own, a slot installed through another origin, a distribution
// not ahead of the stored chain or of an equal or newer checkpoint, and the generation the
// slot replaced last. A new generation moves the slot's current binding and chain to its
// previous-generation slot before it is installed. Store for store failures (a read that fails
// is never taken for a refusal, which would drop the distribution for good), Crypto for an
// unreadable binding, own_identity's errors.
messaging::Result<void> accept_distribution(messenger_store::EncryptedDb& db,
                                            std::string_view own_mailbox, std::string_view origin,
                                            const GroupDist& distribution);

// The slot whose chain opens a verified message and the sender's identity from its binding.
struct VerifiedSender {
  std::string slot;  // the receive slot, or its previous-generation slot
  IdentityPublicKey identity;
  bool operator==(const VerifiedSender&) const = default;
};

// Nothing for every refusal (another version, no binding of the message's generation, another
// signer, no chain owner, a sender the current roster does not list, an owner that no longer
// vouches for the key, a bad signature); Store when a read on the way fails, Crypto for an
// unreadable binding. Writes nothing.
messaging::Result<std::optional<VerifiedSender>> verify_message(messenger_store::EncryptedDb& db,
                                                                const GroupMsg& message);

}  // namespace messenger_app::groups::v2
