#include "messenger_app/screening/device_standing.h"

#include <algorithm>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/messaging/primary_device.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/screening/sender_attribution.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;

bool own_device_listed(store::EncryptedDb& db, std::string_view device_name) {
  for (const base::Bytes& removed : registration::removed_devices(db))
    if (base::to_hex(removed) == device_name) return false;
  auto list = registration::local_device_list(db);
  if (!list || list->devices.empty()) return true;
  return std::ranges::any_of(list->devices, [&](const auto& entry) {
    if (base::to_hex(entry.device_pubkey) == device_name) return true;
    auto bundle = messenger_crypto::PrekeyBundle::from_relay(entry.prekey_bundle);
    return bundle && curve_digest16(bundle->identity.curve25519_b64) == device_name;
  });
}

Result<bool> session_device_belongs(store::EncryptedDb& db, std::string_view contact_id,
                                    std::string_view device_name,
                                    const messenger_relay_client::TransportConfig* ask,
                                    std::stop_token stop) {
  return session_device_belongs_at(db, contact_id, device_name, ask, uint64_t(base::unix_seconds()),
                                   std::move(stop));
}

Result<bool> session_device_belongs_at(store::EncryptedDb& db, std::string_view contact_id,
                                       std::string_view device_name,
                                       const messenger_relay_client::TransportConfig* ask,
                                       uint64_t now, std::stop_token stop) {
  if (device_name == kPrimaryDevice) return true;
  bool belongs = true;
  if (contact_id == inbound::kSelfDevices) {
    belongs = own_device_listed(db, device_name);
  } else {
    const std::string stored = store::get_text(db, store::contact_mailbox_key(contact_id));
    const std::string_view mailbox = base::trim(stored);
    if (ask && !mailbox.empty())
      (void)registration::reconfirm_contact_device_list_at(db, contact_id, mailbox, *ask, now,
                                                           stop);
    belongs = registration::contact_list_names_device(db, contact_id, device_name).value_or(true);
  }
  if (!belongs) TRY(store::delete_crypto_sessions_of_device(db, contact_id, device_name));
  return belongs;
}

}  // namespace messenger_app::messaging
