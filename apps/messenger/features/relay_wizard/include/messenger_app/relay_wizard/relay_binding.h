// The relay the operator bound to this profile: the binding code that the relay's own setup
// printed, kept as the text the user pasted (trimmed) and parsed again by every reader, so
// a code that no longer parses reads as nothing bound. Functions on the caller's store handle
// (its lock guards it); its thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_wizard {

inline constexpr std::string_view kRelayBindingKey = "relay_binding_v1";

struct SavedBinding {
  static constexpr std::string_view kJsonName = "SavedBinding";
  std::string relay_id;  // 64 lower-case hex digits
  std::string endpoint;

  template <class V>
  void fields(V& v) {
    v("relay_id", relay_id);
    v("endpoint", endpoint);
  }
  bool operator==(const SavedBinding&) const = default;
};

// The stored code when it is UTF-8 and still parses; read failures count as nothing stored.
std::optional<std::string> saved_binding_code(messenger_store::EncryptedDb& db);
std::optional<SavedBinding> saved_binding(messenger_store::EncryptedDb& db);

// Parses the pasted code (BadBinding, nothing stored), then stores it trimmed in place of any
// earlier one (a store failure is Tx, not retryable).
base::Result<SavedBinding, RelayWizardError> bind_relay_code(messenger_store::EncryptedDb& db,
                                                             std::string_view code);

}  // namespace messenger_app::relay_wizard
