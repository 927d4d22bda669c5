/*
 * Keeps the operator's relay binding code as text in the profile store and hands it back decoded.
 * The text is parsed before it is written and again on each read, so a stored value that no longer
 * parses reads as no binding. Callers that need the relay's key parse the returned text
 * themselves.
 */
#include "messenger_app/relay_wizard/relay_binding.h"

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_onchain_pay/relay_stake/relay_binding_code.h"
#include "messenger_store/kv.h"

namespace messenger_app::relay_wizard {

namespace relay_stake = messenger_onchain_pay::relay_stake;

namespace {

SavedBinding saved_of(const relay_stake::RelayBindingCode& code) {
  return {base::to_hex(code.relay_pubkey), code.endpoint};
}

// The parser's reason without its own prefix, which the wizard's text already says.
std::string binding_reason(const relay_stake::RelayTxError& error) {
  if (const auto* code = std::get_if<relay_stake::relay_tx_error::BindingCode>(&error))
    return code->detail;
  return relay_stake::display(error);
}

}  // namespace

std::optional<std::string> saved_binding_code(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::get_blob(db, kRelayBindingKey);
  if (!stored) return std::nullopt;
  std::string text(base::as_text(*stored));
  if (!base::valid_utf8(text) || !relay_stake::RelayBindingCode::parse(text)) return std::nullopt;
  return text;
}

std::optional<SavedBinding> saved_binding(messenger_store::EncryptedDb& db) {
  auto text = saved_binding_code(db);
  if (!text) return std::nullopt;
  // MUST holds because saved_binding_code returns only text that has just parsed.
  return saved_of(MUST(relay_stake::RelayBindingCode::parse(*text)));
}

base::Result<SavedBinding, RelayWizardError> bind_relay_code(messenger_store::EncryptedDb& db,
                                                             std::string_view code) {
  auto parsed = relay_stake::RelayBindingCode::parse(code);
  // Refused before the write, so a malformed code leaves an earlier saved binding in place.
  if (!parsed) return base::fail(RelayWizardError::bad_binding(binding_reason(parsed.error())));
  auto stored = messenger_store::put_blob(db, kRelayBindingKey, base::as_bytes(base::trim(code)));
  if (!stored)
    return base::fail(RelayWizardError::tx({messenger_store::debug(stored.error()), false}));
  return saved_of(*parsed);
}

}  // namespace messenger_app::relay_wizard
