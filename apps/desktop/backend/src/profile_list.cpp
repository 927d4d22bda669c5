#include "app_lib/profile_list.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/profile_registry.h"
#include "app_lib/state_root.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using messenger_app::face::Compartment;

// The open store's compartment by name; "max" also for a kind that keeps the identity in the
// enforced room whatever compartment its keys are in, so the page shows it as onion-only.
std::string shown_kind(messenger_app::face::Session& session, messenger_app::face::Profile& db) {
  if (session.profiles().enforced_room(db)) return "max";
  switch (session.rotation().current_compartment(db)) {
    case Compartment::Open:
      return "open";
    case Compartment::Private:
      return "private";
    case Compartment::Ghost:
      return "max";
  }
  return "open";
}

// A name under "profiles" that no profile id can take (ids are plain names without a dot
// prefix), unique within this process.
fs::path trash_dir(const fs::path& state_root, std::string_view id) {
  static std::atomic<uint64_t> counter{0};
  return state_root / kProfilesDir /
         (".trash-" + std::string(id) + "-" + std::to_string(::getpid()) + "-" +
          std::to_string(counter.fetch_add(1)));
}

// Moves the directory aside, then removes it. A failed removal puts what is left back, so
// the listed profile can still be opened.
base::Result<void, std::string> remove_profile_dir(const fs::path& state_root,
                                                   std::string_view id, const fs::path& dir) {
  fs::path trash = trash_dir(state_root, id);
  std::error_code ec;
  fs::rename(dir, trash, ec);
  if (!ec) fs::remove_all(trash, ec);
  if (ec) {
    std::error_code back;
    if (fs::exists(trash, back)) fs::rename(trash, dir, back);
    return base::fail(std::string(kProfileRemovalFailed) + ec.message());
  }
  return base::ok();
}

}  // namespace

std::vector<ProfileListItem> list_profiles_local(AppState& state) {
  auto backend = state.lock();
  const std::string active = backend->active_profile_id();
  ProfileRegistry registry =
      read_registry(backend->face().profiles(), backend->keystore, backend->state_dir);
  std::vector<ProfileListItem> rows;
  for (const auto& entry : registry.profiles) {
    ProfileListItem row{.id = entry.id,
                        .label = entry.label.empty() ? entry.id : entry.label,
                        .network = entry.network,
                        .account_kind = entry.account_kind,
                        .active = entry.id == active,
                        .created_at = entry.created_at};
    // An id that could leave the profiles directory names no directory to read.
    if (auto dir = profile_dir_checked(backend->state_dir, entry.id)) {
      messenger_app::face::Profiles& profiles = backend->face().profiles();
      if (row.network.empty()) row.network = profiles.meta_network(*dir).value_or("");
      row.password_protected = !profiles.meta_password_skipped(*dir);
      if (auto* db = backend->open_store_of(*dir))
        row.account_kind = shown_kind(backend->face(), *db);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::vector<ProfileListItem>, std::string> list_profiles(const AppHandle& app) {
  auto state = app.state<AppState>();
  auto answer = app.run_blocking([state] { return list_profiles_local(*state); });
  if (!answer) return base::fail(std::move(answer.error().what));
  return std::move(answer).value();
}

std::string current_profile_id(AppState& state) { return state.lock()->active_profile_id(); }

ProfileInfo profile_info(AppState& state) {
  auto backend = state.lock();
  return {.network = backend->face().profiles().meta_network(backend->profile_dir).value_or("—"),
          .label = "Профиль"};
}

base::Result<void, std::string> rename_profile(AppState& state, std::string_view id,
                                               std::string_view label) {
  auto backend = state.lock();
  ProfileRegistry registry =
      read_registry(backend->face().profiles(), backend->keystore, backend->state_dir);
  std::string_view trimmed = base::trim(label);
  if (trimmed.empty()) return base::fail(std::string(kEmptyProfileLabel));
  bool found = false;
  for (auto& entry : registry.profiles) {
    if (entry.id != id) continue;
    entry.label = trimmed;
    found = true;
  }
  if (!found) return base::fail(std::string(kProfileNotFound));
  write_registry(backend->face().profiles(), backend->keystore, backend->state_dir, registry);
  return base::ok();
}

base::Result<void, std::string> delete_profile(AppState& state, std::string_view id) {
  auto backend = state.lock();
  if (id == backend->active_profile_id()) return base::fail(std::string(kCannotDeleteActive));
  if (id == kDefaultProfileId) return base::fail(std::string(kCannotDeleteDefault));
  const fs::path root = backend->state_dir;
  ProfileRegistry registry = read_registry(backend->face().profiles(), backend->keystore, root);
  if (registry.profiles.size() < 2) return base::fail(std::string(kCannotDeleteOnly));
  if (!registry.find(id)) return base::fail(std::string(kProfileNotFound));
  fs::path dir = TRY(profile_dir_checked(root, id));
  if (same_profile_dir(dir, root)) return base::fail(std::string(kRefuseDeleteRoot));

  // An open standby session of this identity goes first: its worker and store must not keep
  // running on files that are being removed.
  std::erase_if(backend->standby,
                [&](const StandbySession& session) { return same_profile_dir(session.dir, dir); });

  std::error_code ec;
  if (fs::exists(dir, ec)) {
    // The key is forgotten only once the files are gone: a profile that is still listed and
    // still on disk must stay openable.
    auto key_entry = backend->face().profiles().keyring_entry_of(dir);
    TRY(remove_profile_dir(root, id, dir));
    if (key_entry) backend->face().profiles().forget_keyring_entry(backend->keystore, *key_entry);
  }
  std::erase_if(registry.profiles, [&](const ProfileEntry& entry) { return entry.id == id; });
  write_registry(backend->face().profiles(), backend->keystore, root, registry);
  return base::ok();
}

}  // namespace app_lib
