// Group chat messages of MLS groups: a text sealed as one MLS application message in the padded
// frame of the messaging core and returned as an application payload with the other members'
// mailboxes, and the way back; and the one gate through which every incoming MLS protocol
// message reaches the group (raw header tests before any decoding). Blocking functions on a
// borrowed profile database; the thread that does the profile's network work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/mls/account.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_store/encrypted_db.h"
#include "mls/group.h"

namespace messenger_app::mls {

struct AppSend {
  base::Bytes payload;                  // the application payload
  std::vector<std::string> recipients;  // every other member's mailbox, once, in leaf order
  uint64_t epoch = 0;                   // the group's epoch it was sealed in
};

// Seals `text` for the group named by `gid_hex` and saves the moved sender ratchet.
Result<AppSend> mls_send_app(messenger_store::EncryptedDb& db, std::string_view gid_hex,
                             std::string_view text);

// The group's current epoch, or nothing when this profile no longer holds the group (or its
// state does not load). A payload sealed in another epoch no member opens any more.
std::optional<uint64_t> mls_group_epoch(messenger_store::EncryptedDb& db, std::string_view gid_hex);

// The MLS message of `plaintext` in the group, signed by the identity.
Result<base::Bytes> encrypt(::mls::Provider& provider, const MlsIdentity& identity,
                            ::mls::Group& group, base::ByteView plaintext);

// The text of an application message of the group (invalid UTF-8 replaced), or nothing for a
// proposal or a frame too short for its length; the state is saved either way. Meant to run
// inside the caller's transaction.
Result<std::optional<std::string>> mls_recv_app(messenger_store::EncryptedDb& db,
                                                base::ByteView gid, base::ByteView message);

// The application data, nothing for a proposal; a commit is refused here (commits come from the
// owner over the control path).
base::Result<std::optional<base::Bytes>, MlsInputError> decrypt(::mls::Provider& provider,
                                                                ::mls::Group& group,
                                                                base::ByteView message);

// Header tests on the raw bytes (version MLS 1.0, a public or private message), one whole
// MLSMessage, then the group's own checks (sender, membership, epoch, decryption, signature).
base::Result<::mls::Received, MlsInputError> process_checked_message(::mls::Provider& provider,
                                                                     ::mls::Group& group,
                                                                     base::ByteView message);

}  // namespace messenger_app::mls
