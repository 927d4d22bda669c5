#include "app_lib/account_kind.h"

#include "app_lib/app_state.h"
#include "base/utf8.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_store/kv.h"
#include "messenger_vault/seed.h"

namespace app_lib {
namespace {

constexpr std::string_view kAccountKindKey = "account_kind";
const std::string kLocked = "locked";

bool is_vazovo_kind(std::string_view normalized) {
  return normalized == "max" || normalized == "ghost" || normalized == "v3" ||
         normalized == "private-max";
}

// The stored kind when it is present, UTF-8 and not empty.
std::optional<std::string> usable_kind(const std::optional<base::Bytes>& stored) {
  if (!stored) return std::nullopt;
  std::string text(base::as_text(*stored));
  if (text.empty() || !base::valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::string normalize_account_kind(std::optional<std::string_view> kind) {
  std::string normalized = messenger_vault::seed::normalized_account_kind(kind.value_or(""));
  if (normalized == "open" || normalized == "v1" || normalized == "demo") return "open";
  if (is_vazovo_kind(normalized)) return "max";
  return "private";
}

messenger_app::face::DescriptorInputs descriptor_inputs_for(std::string_view kind,
                                                            uint8_t root_source) {
  bool vazovo = is_vazovo_kind(messenger_vault::seed::normalized_account_kind(kind));
  messenger_app::face::DescriptorInputs inputs;
  inputs.account_kind = std::string(kind);
  inputs.kind_tag = vazovo ? 2 : 1;
  inputs.legacy_import = false;
  inputs.mode_tag = vazovo && root_source == 1 ? 2 : 1;
  inputs.root_source_tag = root_source;
  inputs.custody_tag = 1;
  return inputs;
}

std::string account_kind(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return "private";
  auto stored = usable_kind(messenger_store::get_blob(store_of(*backend->db), kAccountKindKey));
  return stored ? normalize_account_kind(*stored) : "private";
}

base::Result<void, std::string> set_account_kind(AppState& state, std::string_view kind) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(kLocked);
  auto stored = messenger_store::read_blob(store_of(*backend->db), kAccountKindKey);
  if (!stored) return base::fail(messenger_store::display(stored.error()));
  std::string normalized = normalize_account_kind(kind);
  auto sealed = usable_kind(*stored);
  if (sealed && !base::blank(*sealed) && normalize_account_kind(*sealed) != normalized)
    return base::fail(std::string(kAccountKindSealed));
  auto written = messenger_store::put_blob(store_of(*backend->db), kAccountKindKey,
                                           base::as_bytes(normalized));
  if (!written) return base::fail(messenger_store::display(written.error()));
  return base::ok();
}

bool ghost_reauth_on_switch(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return false;
  auto stored = messenger_store::get_blob(store_of(*backend->db), kGhostReauthKey);
  return !(stored && *stored == base::Bytes{'0'});
}

base::Result<void, std::string> set_ghost_reauth_on_switch(AppState& state, bool enabled) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(kLocked);
  const base::Bytes value{uint8_t(enabled ? '1' : '0')};
  auto written = messenger_store::put_blob(store_of(*backend->db), kGhostReauthKey, value);
  if (!written) return base::fail(messenger_store::display(written.error()));
  for (auto& session : backend->standby)
    if (session.db) (void)messenger_store::put_blob(store_of(*session.db), kGhostReauthKey, value);
  return base::ok();
}

}  // namespace app_lib
