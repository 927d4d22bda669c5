#include "app_lib/phrase_checks.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "app_lib/app_state.h"
#include "app_lib/profile_registry.h"
#include "app_lib/state_root.h"
#include "base/encoding.h"
#include "blake3/blake3.h"
#include "core_crypto/root_kdf.h"
#include "core_crypto/signatures.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

namespace root_kdf = core_crypto::root_kdf;
using messenger_app::face::ProfileDescriptorV2;
using messenger_vault::seed::Compartment;
using messenger_vault::seed::from_account_kind;
using messenger_vault::seed::IdentitySeed;

using Refusal = std::string;

std::string trimmed_ascii(std::string_view text) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The stored identity seed: nothing when absent, the refusal-worthy states as errors.
enum class SeedRead { Ok, Absent, Error, WrongLength };
SeedRead read_identity_seed(messenger_app::face::Profile& db, std::optional<IdentitySeed>& out) {
  auto value = messenger_store::read_blob(store_of(db), "identity_seed");
  if (!value) return SeedRead::Error;
  if (!*value) return SeedRead::Absent;
  base::SecretBytes bytes(**value);
  base::wipe((*value)->data(), (*value)->size());
  if (bytes.size() != messenger_vault::seed::kSeedSize) return SeedRead::WrongLength;
  out.emplace(base::Secret<32>::from(bytes.view()));
  return SeedRead::Ok;
}

// Whether two phrases have the same root: the independent-Vazovo derivation refuses them.
std::optional<std::string> same_root_refusal(const IdentitySeed& a, const IdentitySeed& b) {
  auto checked =
      root_kdf::provision_ghost_independent(a.main_root_ikm().view(), b.main_root_ikm().view());
  if (checked) return std::nullopt;
  if (checked.error().kind == root_kdf::ProfileDeriveError::Kind::GhostSameAsMain)
    return root_kdf::display(checked.error());
  return std::nullopt;
}

// The descriptor's tags, checked; its compartment when the tags and the kind agree.
std::optional<Compartment> checked_compartment(const ProfileDescriptorV2& d) {
  if (!root_kdf::validate_persisted(d.profile_mode_version, d.derivation_scheme_version, d.kind_tag,
                                    d.mode_tag, d.root_source_tag))
    return std::nullopt;
  Compartment compartment = from_account_kind(d.compartment_kind);
  if ((d.kind_tag == 2) != (compartment == Compartment::Ghost)) return std::nullopt;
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

  RegistryFile raw = read_registry_file(root);
  if (!raw.missing) {
    if (!raw.bytes) return base::fail(general);
    auto registry = decode_registry_bytes(backend.keystore, root, *raw.bytes);
    if (!registry) return base::fail(general);
    bool sealed = messenger_app::face::registry_is_sealed(*raw.bytes);
    for (const auto& entry : registry->profiles) {
      auto dir = profile_dir_checked(root, entry.id);
      if (!dir) return base::fail(general);  // an id that would leave the profiles directory
      auto& noted = out.dirs[*dir];
      if (sealed && !entry.account_kind.empty())
        noted.push_back(from_account_kind(entry.account_kind));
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

}  // namespace

std::array<uint8_t, 32> main_root_fingerprint(const IdentitySeed& seed) {
  return root_kdf::derive_main(seed.main_root_ikm().view()).identity_fingerprint();
}

PhraseMatch descriptor_identity_matches_phrase(const ProfileDescriptorV2& descriptor,
                                               const IdentitySeed& seed, uint8_t mode_tag,
                                               Compartment compartment) {
  auto pub = base::from_hex_fixed<32>(trimmed_ascii(descriptor.identity_pub_hex));
  if (!pub || trimmed_ascii(descriptor.identity_pub_hex).size() != 64)
    return PhraseMatch::CannotTell;
  std::string fingerprint = base::to_hex(blake3::hash(*pub));
  if (!equal_ignoring_ascii_case(fingerprint, trimmed_ascii(descriptor.identity_fingerprint_hex)))
    return PhraseMatch::CannotTell;
  if (auto scalar = messenger_app::face::root_kdf_scalar(seed, mode_tag)) {
    auto key_a = core_crypto::signatures::KeyPair::from_bytes(scalar->view());
    if (key_a.public_key_bytes() == *pub) return PhraseMatch::Yes;
  }
  auto key_b = messenger_app::face::reg_identity_compartment(seed.bytes().view(), compartment, 0);
  return key_b.public_key_bytes() == *pub ? PhraseMatch::Yes : PhraseMatch::No;
}

base::Result<void, std::string> remember_main_root_fingerprint(
    messenger_app::face::Session& face, messenger_app::face::Keystore& keystore,
    const std::filesystem::path& state_root, const std::filesystem::path& dir,
    messenger_app::face::Profile& db) {
  const std::string failed(kMainRootFingerprintNotSaved);
  Compartment stored = face.rotation().current_compartment(db);
  if (auto descriptor = face.profiles().read_descriptor(dir)) {
    if (!root_kdf::validate_persisted(descriptor->profile_mode_version,
                                      descriptor->derivation_scheme_version, descriptor->kind_tag,
                                      descriptor->mode_tag, descriptor->root_source_tag))
      return base::fail(failed);
    if (descriptor->kind_tag != 1) return base::ok();
    Compartment compartment = from_account_kind(descriptor->compartment_kind);
    if (compartment == Compartment::Ghost || compartment != stored) return base::fail(failed);
  } else if (stored == Compartment::Ghost) {
    return base::ok();
  }

  std::optional<IdentitySeed> seed;
  switch (read_identity_seed(db, seed)) {
    case SeedRead::Absent:
      return base::ok();
    case SeedRead::Error:
    case SeedRead::WrongLength:
      return base::fail(failed);
    case SeedRead::Ok:
      break;
  }
  MainRootFingerprint fingerprint = main_root_fingerprint(*seed);

  RegistryFile raw = read_registry_file(state_root);
  ProfileRegistry registry;
  if (raw.missing) {
    registry = read_registry(keystore, state_root);
  } else if (!raw.bytes) {
    std::fprintf(stderr,
                 "[D-504] отпечаток корня Основной не сохранён: реестр профилей не читается\n");
    return base::ok();
  } else if (auto decoded = decode_registry_bytes(keystore, state_root, *raw.bytes)) {
    registry = std::move(*decoded);
  } else {
    std::fprintf(stderr,
                 "[D-504] отпечаток корня Основной не сохранён: реестр профилей не разбирается\n");
    return base::ok();
  }
  auto& known = registry.main_root_fingerprints;
  if (std::find(known.begin(), known.end(), fingerprint) != known.end()) return base::ok();
  known.push_back(fingerprint);
  write_registry(keystore, state_root, registry);

  RegistryFile back = read_registry_file(state_root);
  if (!back.bytes) return base::fail(failed);
  auto reread = decode_registry_bytes(keystore, state_root, *back.bytes);
  if (!reread) return base::fail(failed);
  const auto& now = reread->main_root_fingerprints;
  if (std::find(now.begin(), now.end(), fingerprint) == now.end()) return base::fail(failed);
  return base::ok();
}

base::Result<void, std::string> check_phrase_against_profiles(
    Backend& backend, const IdentitySeed& seed, bool main_phrase,
    const std::vector<Compartment>& compartments) {
  const Refusal general(main_phrase ? kPhraseCheckUnavailable : kVazovoPhraseCheckUnavailable);
  Candidates candidates = TRY(collect_candidates(backend, general));
  bool main_compared = false;

  for (const auto& [dir, noted] : candidates.dirs) {
    auto descriptor = backend.face().profiles().read_descriptor(dir);
    if (!descriptor) return base::fail(general);
    auto compartment = checked_compartment(*descriptor);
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
      std::optional<IdentitySeed> stored;
      if (read_identity_seed(*db, stored) != SeedRead::Ok) return base::fail(general);
      if (auto same = same_root_refusal(*stored, seed)) return base::fail(*same);
      main_compared = true;
      continue;
    }

    if (vazovo) {
      if (descriptor->root_source_tag != 2) continue;
      PhraseMatch match =
          descriptor_identity_matches_phrase(*descriptor, seed, descriptor->mode_tag, *compartment);
      if (match == PhraseMatch::Yes) return base::fail(std::string(kPhraseIsShadowPhrase));
      if (!db) {
        if (match == PhraseMatch::CannotTell) return base::fail(general);
        continue;
      }
      std::optional<IdentitySeed> stored;
      switch (read_identity_seed(*db, stored)) {
        case SeedRead::Error:
        case SeedRead::WrongLength:
          return base::fail(general);
        case SeedRead::Absent:
          if (match == PhraseMatch::CannotTell) return base::fail(general);
          continue;
        case SeedRead::Ok:
          if (same_root_refusal(seed, *stored))
            return base::fail(std::string(kPhraseIsShadowPhrase));
          continue;
      }
    }

    if (std::find(compartments.begin(), compartments.end(), *compartment) == compartments.end())
      continue;
    PhraseMatch match =
        descriptor_identity_matches_phrase(*descriptor, seed, descriptor->mode_tag, *compartment);
    bool verdict = false;
    if (db) {
      if (match != PhraseMatch::CannotTell) {
        verdict = match == PhraseMatch::Yes;
      } else {
        std::optional<IdentitySeed> stored;
        switch (read_identity_seed(*db, stored)) {
          case SeedRead::Error:
            return base::fail(general);
          case SeedRead::Absent:
          case SeedRead::WrongLength:
            break;
          case SeedRead::Ok:
            verdict = stored->bytes() == seed.bytes();
            break;
        }
      }
    } else if (meta_password_skipped(dir)) {
      verdict = match == PhraseMatch::Yes;
    }
    if (verdict) return base::fail(std::string(kPhraseIsExistingTavrin));
  }

  if (main_phrase) return base::ok();
  if (!main_compared && candidates.fingerprints.empty())
    return base::fail(std::string(kNoMainRootFingerprint));
  MainRootFingerprint fingerprint = main_root_fingerprint(seed);
  const auto& known = candidates.fingerprints;
  if (std::find(known.begin(), known.end(), fingerprint) != known.end())
    return base::fail(root_kdf::display(
        root_kdf::ProfileDeriveError{.kind = root_kdf::ProfileDeriveError::Kind::GhostSameAsMain}));
  return base::ok();
}

base::Result<void, std::string> check_main_phrase_against_vazovo_profiles(
    Backend& backend, const IdentitySeed& seed, const std::vector<std::string>& account_kinds) {
  std::vector<Compartment> compartments;
  for (const auto& kind : account_kinds) compartments.push_back(from_account_kind(kind));
  return check_phrase_against_profiles(backend, seed, true, compartments);
}

}  // namespace app_lib
