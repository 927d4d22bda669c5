// How the worker's job arms turn the errors of other subsystems into the texts and codes of
// their events, and the two small reports they share: the reply of a key acceptance and the
// event of a failed prekey publication. Pure functions except where a store or an event
// sender is passed; they run on the worker thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"
#include "messenger_app/runtime/channel.h"
#include "messenger_app/worker/ui_event.h"
#include "messenger_relay_client/relay_client_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

// The detail of the failed send of a file that no longer opens as a regular file when the
// worker comes to read it (deleted or renamed since the pick, a directory, no permission).
inline constexpr std::string_view kOutgoingFileUnreadable =
    "файл для отправки не удалось прочитать: его удалили или переименовали, это папка или нет "
    "прав на чтение";

// An English detail for each kind of relay error; a server error names its status.
std::string relay_error_detail(messenger_relay_client::RelayClientError error);

// "no-binding", "bad-binding", … "epoch-length-unknown": the code of a stake or
// deregistration failure.
std::string_view relay_stake_failure_code(relay_wizard::RelayWizardErrorKind kind);

// "канал запросов не опубликован: " followed by the key publication's words for the request
// channel's failure (a direct publication).
std::string request_channel_failure_detail(const messaging::MessagingError& error);

// The answer of a changed-key acceptance: nothing when it was accepted, or when it failed but
// the contact's stored trust shows the key in place ("Verified" or "Unverified"); else the
// failure text.
std::optional<std::string> key_acceptance_reply(messenger_store::EncryptedDb& db,
                                                std::string_view contact_id,
                                                const messaging::Result<void>& outcome);

// The detail of a prekey publication that a relay took.
inline constexpr std::string_view kBundlePublished = "prekeys published; mailbox registered";

// The Russian explanation of the stored prekey publication failure, when there is one.
using StoredPublishExplanation =
    std::function<std::optional<std::string>(messenger_store::EncryptedDb&)>;

// After a prekey publication: on failure sends a PublishResult (the tag, the stored
// explanation or else the error's words, not ok) and answers true; on success sends one with
// kBundlePublished, ok, which takes a notice of an earlier failure away, and answers false.
bool report_bundle_publish(messenger_store::EncryptedDb& db, std::string_view tag,
                           const messaging::Result<void>& outcome,
                           const StoredPublishExplanation& stored_explanation,
                           const Sender<UiEvent>& events);

}  // namespace messenger_app::runtime
