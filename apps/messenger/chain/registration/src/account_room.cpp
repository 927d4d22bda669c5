#include "messenger_app/registration/account_room.h"

#include <algorithm>

#include "base/utf8.h"
#include "core_policy/privacy.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

// Whether an entry is kept under the kind's key though no bytes read from it (a value of
// another type); a failed look-up counts as one.
bool kind_kept_as_no_bytes(messenger_store::EncryptedDb& db) {
  auto keys = messenger_store::keys_with_prefix(db, messenger_store::kAccountKindKey);
  return !keys || std::ranges::find(*keys, messenger_store::kAccountKindKey) != keys->end();
}

}  // namespace

bool in_enforced_room(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::read_blob(db, messenger_store::kAccountKindKey);
  if (!stored) return true;
  // A profile made before kinds were stored is an ordinary one.
  if (!*stored) return kind_kept_as_no_bytes(db);
  const std::string_view text = base::as_text(**stored);
  return !base::valid_utf8(text) || core_policy::privacy::enforced_from_account_kind(text);
}

}  // namespace messenger_app::registration
