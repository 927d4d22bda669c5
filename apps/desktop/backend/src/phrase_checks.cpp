#include "app_lib/phrase_checks.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "app_lib/profile_registry.h"
#include "app_lib/state_root.h"

namespace app_lib {
namespace {

using messenger_app::face::Compartment;
using messenger_app::face::IdentitySeed;
using messenger_app::face::ProfileDescriptorV2;
using messenger_app::face::Profiles;
using messenger_app::face::SeedMatch;
using messenger_app::face::StoredSeedState;

using Refusal = std::string;

// The descriptor's compartment when its tags are valid and agree with its kind.
std::optional<Compartment> checked_compartment(Profiles& profiles, const ProfileDescriptorV2& d) {
  auto compartment = profiles.descriptor_compartment(d);
  if (!compartment || (d.kind_tag == 2) != (*compartment == Compartment::Ghost))
    return std::nullopt;
  return compartment;
}

// The candidate directories, each once in path order, with the compartments the sealed
// registry notes for them, and the remembered fingerprints.
struct Candidates {
  std::map<std::filesystem::path, std::vector<Compartment>> dirs;
  std::vector<MainRootFingerprint> fingerprints;
};

base::Result<Candidates, Refusal> collect_candidates(Backend& backend, const Refusal& general) {
  Candidates out;
  const auto& root = backend.state_dir;
  if (backend.face().profiles().profile_exists(root)) out.dirs[root];

  RegistryFile raw = read_registry_file(backend.face().profiles(), root);
  if (!raw.missing) {
    if (!raw.bytes) return base::fail(general);
    auto registry =
        decode_registry_bytes(backend.face().profiles(), backend.keystore, root, *raw.bytes);
    if (!registry) return base::fail(general);
    bool sealed = backend.face().profiles().registry_is_sealed(*raw.bytes);
    for (const auto& entry : registry->profiles) {
      auto dir = profile_dir_checked(root, entry.id);
      if (!dir) return base::fail(general);  // an id that would leave the profiles directory
      auto& noted = out.dirs[*dir];
      if (sealed && !entry.account_kind.empty())
        noted.push_back(backend.face().registration().compartment_of_kind(entry.account_kind));
    }
    out.fingerprints = std::move(registry->main_root_fingerprints);
  }

  std::error_code ec;
  auto profiles = root / kProfilesDir;
  bool listed = std::filesystem::exists(profiles, ec);
  if (ec) return base::fail(general);
  if (listed) {
    std::filesystem::directory_iterator it(profiles, ec), end;
    if (ec) return base::fail(general);
    for (; it != end; it.increment(ec)) {
      if (ec) return base::fail(general);
      bool is_dir = it->is_directory(ec);
      if (ec) return base::fail(general);
      if (is_dir) out.dirs[it->path()];
    }
    if (ec) return base::fail(general);
  }

  if (backend.db) out.dirs[backend.profile_dir];
  for (const auto& session : backend.standby) out.dirs[session.dir];
  return out;
}

// The directory of the identity these words would make when this computer already holds it. The
// descriptor carries the identity's public key, so a locked profile is known by it as well as an
// open one, with a password or without: a second profile of one identity would fight the first
// over its mailbox and keys, and the person could not tell which holds the messages. Main words
// are held against the Main profiles of the compartments asked for, Vazovo words against the
// Vazovo identities of a phrase of their own; a Main phrase and a Vazovo phrase are never one
// identity here (the examination below keeps those two apart with refusals of their own). A
// directory that cannot be read is passed over: the examination refuses it. A copy locked
// behind a password that the person forgot is passed over as well.
std::optional<std::filesystem::path> identity_already_here(
    Backend& backend, const Candidates& candidates, const IdentitySeed& seed, bool main_phrase,
    const std::vector<Compartment>& compartments, ForgottenPassword forgotten) {
  Profiles& profiles = backend.face().profiles();
  for (const auto& [dir, noted] : candidates.dirs) {
    if (forgotten == ForgottenPassword::Yes && !backend.open_store_of(dir) &&
        !profiles.meta_password_skipped(dir))
      continue;
    auto descriptor = profiles.read_descriptor(dir);
    if (!descriptor) continue;
    auto compartment = checked_compartment(profiles, *descriptor);
    if (!compartment) continue;
    const bool vazovo = descriptor->kind_tag == 2;
    if (main_phrase) {
      if (vazovo ||
          std::find(compartments.begin(), compartments.end(), *compartment) == compartments.end())
        continue;
    } else if (!vazovo || descriptor->root_source_tag != 2) {
      continue;
    }
    if (profiles.descriptor_matches_seed(*descriptor, seed, descriptor->mode_tag, *compartment) ==
        SeedMatch::Yes)
      return dir;
  }
  return std::nullopt;
}

// With no profile open (the onboarding locked it), the profile in `dir` becomes the session's
// locked profile and the registry's active entry: the page, told that the identity of the words
// given is here, runs the start check, which then asks for that one's password (its launcher
// marks it as last used and focuses it), rather than for the one open before, also after a
// restart. A registry that cannot be written keeps its entry; the refusal stands anyway.
void make_active_while_locked(Backend& backend, const std::filesystem::path& dir) {
  if (backend.db) return;
  Profiles& profiles = backend.face().profiles();
  ProfileRegistry registry = read_registry(profiles, backend.keystore, backend.state_dir);
  for (const auto& entry : registry.profiles) {
    if (!same_profile_dir(profile_dir(backend.state_dir, entry.id), dir)) continue;
    backend.profile_dir = profile_dir(backend.state_dir, entry.id);
    if (registry.active == entry.id) return;
    registry.active = entry.id;
    write_registry(profiles, backend.keystore, backend.state_dir, registry);
    return;
  }
}

}  // namespace

base::Result<void, std::string> remember_main_root_fingerprint(
    messenger_app::face::Session& face, messenger_app::face::Keystore& keystore,
    const std::filesystem::path& state_root, const std::filesystem::path& dir,
    messenger_app::face::Profile& db) {
  const std::string failed(kMainRootFingerprintNotSaved);
  Profiles& profiles = face.profiles();
  Compartment stored = face.rotation().current_compartment(db);
  if (auto descriptor = profiles.read_descriptor(dir)) {
    auto compartment = profiles.descriptor_compartment(*descriptor);
    if (!compartment) return base::fail(failed);
    if (descriptor->kind_tag != 1) return base::ok();
    if (*compartment == Compartment::Ghost || *compartment != stored) return base::fail(failed);
  } else if (stored == Compartment::Ghost) {
    return base::ok();
  }

  auto seed = profiles.stored_identity_seed(db);
  switch (seed.state) {
    case StoredSeedState::Absent:
      return base::ok();
    case StoredSeedState::Unreadable:
    case StoredSeedState::WrongLength:
      return base::fail(failed);
    case StoredSeedState::Held:
      break;
  }
  MainRootFingerprint fingerprint = profiles.main_root_fingerprint(*seed.seed);

  RegistryFile raw = read_registry_file(profiles, state_root);
  ProfileRegistry registry;
  if (raw.missing) {
    registry = read_registry(profiles, keystore, state_root);
  } else if (!raw.bytes) {
    std::fprintf(stderr,
                 "[D-504] отпечаток корня Основной не сохранён: реестр профилей не читается\n");
    return base::ok();
  } else if (auto decoded = decode_registry_bytes(profiles, keystore, state_root, *raw.bytes)) {
    registry = std::move(*decoded);
  } else {
    std::fprintf(stderr,
                 "[D-504] отпечаток корня Основной не сохранён: реестр профилей не разбирается\n");
    return base::ok();
  }
  auto& known = registry.main_root_fingerprints;
  if (std::find(known.begin(), known.end(), fingerprint) != known.end()) return base::ok();
  known.push_back(fingerprint);
  write_registry(profiles, keystore, state_root, registry);

  RegistryFile back = read_registry_file(profiles, state_root);
  if (!back.bytes) return base::fail(failed);
  auto reread = decode_registry_bytes(profiles, keystore, state_root, *back.bytes);
  if (!reread) return base::fail(failed);
  const auto& now = reread->main_root_fingerprints;
  if (std::find(now.begin(), now.end(), fingerprint) == now.end()) return base::fail(failed);
  return base::ok();
}

base::Result<void, std::string> check_phrase_against_profiles(
    Backend& backend, const IdentitySeed& seed, bool main_phrase,
    const std::vector<Compartment>& compartments, ForgottenPassword forgotten) {
  const Refusal general(main_phrase ? kPhraseCheckUnavailable : kVazovoPhraseCheckUnavailable);
  Candidates candidates = TRY(collect_candidates(backend, general));
  Profiles& profiles = backend.face().profiles();
  if (auto here =
          identity_already_here(backend, candidates, seed, main_phrase, compartments, forgotten)) {
    make_active_while_locked(backend, *here);
    return base::fail(std::string(main_phrase ? kPhraseIsExistingTavrin : kPhraseIsExistingVazovo));
  }
  bool main_compared = false;

  for (const auto& [dir, noted] : candidates.dirs) {
    auto descriptor = profiles.read_descriptor(dir);
    if (!descriptor) return base::fail(general);
    auto compartment = checked_compartment(profiles, *descriptor);
    if (!compartment) return base::fail(general);
    for (Compartment n : noted)
      if (n != *compartment) return base::fail(general);
    messenger_app::face::Profile* db = backend.open_store_of(dir);
    if (db && backend.face().rotation().current_compartment(*db) != *compartment)
      return base::fail(general);

    const bool vazovo = descriptor->kind_tag == 2;
    if (!main_phrase) {
      if (vazovo) continue;
      if (!db) return base::fail(general);
      auto stored = profiles.stored_identity_seed(*db);
      if (stored.state != StoredSeedState::Held) return base::fail(general);
      TRY(worded(profiles.refuse_same_root(*stored.seed, seed)));
      main_compared = true;
      continue;
    }

    if (vazovo) {
      if (descriptor->root_source_tag != 2) continue;
      SeedMatch match =
          profiles.descriptor_matches_seed(*descriptor, seed, descriptor->mode_tag, *compartment);
      if (match == SeedMatch::Yes) return base::fail(std::string(kPhraseIsShadowPhrase));
      if (!db) {
        if (match == SeedMatch::CannotTell) return base::fail(general);
        continue;
      }
      auto stored = profiles.stored_identity_seed(*db);
      switch (stored.state) {
        case StoredSeedState::Unreadable:
        case StoredSeedState::WrongLength:
          return base::fail(general);
        case StoredSeedState::Absent:
          if (match == SeedMatch::CannotTell) return base::fail(general);
          continue;
        case StoredSeedState::Held:
          if (!profiles.refuse_same_root(seed, *stored.seed))
            return base::fail(std::string(kPhraseIsShadowPhrase));
          continue;
      }
    }

    if (std::find(compartments.begin(), compartments.end(), *compartment) == compartments.end())
      continue;
    // What the descriptor tells was asked above; an open profile whose descriptor cannot tell
    // is known by its stored seed.
    if (!db || profiles.descriptor_matches_seed(*descriptor, seed, descriptor->mode_tag,
                                                *compartment) != SeedMatch::CannotTell)
      continue;
    auto stored = profiles.stored_identity_seed(*db);
    if (stored.state == StoredSeedState::Unreadable) return base::fail(general);
    if (stored.state == StoredSeedState::Held && *stored.seed == seed)
      return base::fail(std::string(kPhraseIsExistingTavrin));
  }

  if (main_phrase) return base::ok();
  if (!main_compared && candidates.fingerprints.empty())
    return base::fail(std::string(kNoMainRootFingerprint));
  return worded(profiles.refuse_remembered_root(seed, candidates.fingerprints));
}

base::Result<void, std::string> check_main_phrase_against_vazovo_profiles(
    Backend& backend, const IdentitySeed& seed, const std::vector<std::string>& account_kinds,
    ForgottenPassword forgotten) {
  std::vector<Compartment> compartments;
  for (const auto& kind : account_kinds)
    compartments.push_back(backend.face().registration().compartment_of_kind(kind));
  return check_phrase_against_profiles(backend, seed, true, compartments, forgotten);
}

}  // namespace app_lib
