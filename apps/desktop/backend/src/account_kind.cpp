#include "app_lib/account_kind.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"

namespace app_lib {
namespace {

const std::string kLocked = "locked";

}  // namespace

messenger_app::face::DescriptorInputs descriptor_inputs_for(messenger_app::face::Profiles& profiles,
                                                            std::string_view kind,
                                                            uint8_t root_source) {
  bool vazovo = profiles.canonical_account_kind(kind) == "max";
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
  messenger_app::face::Profiles& profiles = backend->face().profiles();
  // A kind stored but unreadable, no text or not recognised keeps the identity in the enforced
  // room, onion-only: the page shows it as such rather than as an ordinary identity.
  if (profiles.enforced_room(*backend->db)) return "max";
  return profiles.canonical_account_kind(profiles.account_kind(*backend->db).value_or(""));
}

base::Result<void, std::string> set_account_kind(AppState& state, std::string_view kind) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(kLocked);
  messenger_app::face::Profiles& profiles = backend->face().profiles();
  auto sealed = profiles.account_kind(*backend->db);
  if (!sealed) return refuse(sealed.error());
  // Bytes that are no text read as no kind, yet a kind was set: the core keeps such an identity
  // in the enforced room, which an ordinary kind written over them would take it out of.
  if (base::blank(*sealed) && profiles.enforced_room(*backend->db))
    return base::fail(std::string(kAccountKindSealed));
  std::string normalized = profiles.canonical_account_kind(kind);
  if (!base::blank(*sealed) && profiles.canonical_account_kind(*sealed) != normalized)
    return base::fail(std::string(kAccountKindSealed));
  if (auto written = profiles.write_account_kind(*backend->db, normalized); !written)
    return refuse(written.error());
  return base::ok();
}

bool ghost_reauth_on_switch(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return false;
  return backend->face().profiles().reauth_on_switch(*backend->db);
}

base::Result<void, std::string> set_ghost_reauth_on_switch(AppState& state, bool enabled) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(kLocked);
  messenger_app::face::Profiles& profiles = backend->face().profiles();
  if (auto written = profiles.set_reauth_on_switch(*backend->db, enabled); !written)
    return refuse(written.error());
  for (auto& session : backend->standby)
    if (session.db) (void)profiles.set_reauth_on_switch(*session.db, enabled);
  return base::ok();
}

}  // namespace app_lib
