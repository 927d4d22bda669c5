/*
 * Rebuilds the standby sessions: the other profiles of the active profile's group, opened with the
 * same password and each given a worker. The old sessions are dropped first, and the new ones are
 * gathered in a local list and put in place together. A sibling that is missing or does not open
 * is skipped, so it does not keep the rest from starting. The active profile must be set before
 * the call.
 */
#include "app_lib/standby.h"

#include <cstdio>

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "app_lib/phrase_checks.h"
#include "app_lib/profile_registry.h"
#include "app_lib/state_root.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {

void stash_siblings(Backend& backend, messenger_app::face::Password password) {
  backend.standby.clear();
  const std::filesystem::path root = backend.state_dir;
  const std::string active = backend.active_profile_id();
  ProfileRegistry registry = read_registry(backend.face().profiles(), backend.keystore, root);
  const ProfileEntry* own = registry.find(active);
  // Without an entry for the active profile there is no group to search, and standby stays empty.
  if (!own) return;
  const std::string group = own->group_key();

  std::vector<StandbySession> built;
  for (const auto& entry : registry.profiles) {
    if (entry.id == active || entry.group_key() != group) continue;
    auto dir = profile_dir_checked(root, entry.id);
    if (!dir || !backend.face().profiles().profile_exists(*dir)) continue;
    auto opened = backend.face().profiles().unlock_full(backend.keystore, *dir, password);
    if (!opened) continue;
    if (!remember_main_root_fingerprint(backend.face(), backend.keystore, root, *dir, opened->db))
      continue;

    // A failure here is only printed; the session is still built.
    auto lifted = backend.face().devices().lift_legacy_account_backup_key(opened->db);
    if (!lifted) {
      std::fprintf(stderr, "[pairing] подъём ключа резервной копии standby не удался: %s\n",
                   page_refusal(lifted.error()).c_str());
    }
    (void)backend.unlock_steps.bootstrap_from_defaults(opened->db, backend.config_dirs);
    backend.unlock_steps.prepare_on_unlock(opened->db);

    StandbySession session;
    // Must come before the moves below, which take history_key out of opened.
    session.worker = start_worker(backend, *dir, opened->profile_key, opened->history_key);
    session.id = entry.id;
    session.dir = *dir;
    session.db = std::move(opened->db);
    session.history_key = std::move(opened->history_key);
    built.push_back(std::move(session));
  }
  backend.standby = std::move(built);
}

}  // namespace app_lib
