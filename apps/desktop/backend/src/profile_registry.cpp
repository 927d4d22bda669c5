/*
 * Loads and saves the list of profiles, held in one file under the state root. Reading takes the
 * raw bytes, opens them if they are sealed and parses the JSON strictly; a failure on that path
 * yields an empty registry, which is then given a default entry and an active id where these are
 * lacking. Writing runs the other way: JSON, sealing, setting aside an undecodable predecessor,
 * then replacing the file. These functions take no lock of their own, so a read, change and write
 * sequence relies on its caller to keep others out.
 */
#include "app_lib/profile_registry.h"

#include <cstdio>
#include <set>

#include "app_lib/state_root.h"
#include "base/clock.h"
#include "json/pretty.h"
#include "json/reader.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {
namespace face = messenger_app::face;

namespace {

// Renames an undecodable registry file out of the way, so that the write replacing it loses
// nothing a later repair could recover.
void keep_aside_if_undecodable(face::Profiles& profiles, Keystore& keystore,
                               const std::filesystem::path& state_root) {
  auto path = state_root / kRegistryFile;
  RegistryFile file = read_registry_file(profiles, state_root);
  // A missing file and one that decodes need no rescue. A file that exists but could not be read
  // carries no bytes, so it goes on to the rename just like a corrupt one.
  if (file.missing ||
      (file.bytes && decode_registry_bytes(profiles, keystore, state_root, *file.bytes)))
    return;
  auto aside = path;
  // At second 1700000000 the name ends in ".unreadable-1700000000", so files set aside in
  // different seconds do not collide.
  aside += ".unreadable-" + std::to_string(base::unix_seconds());
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    std::fprintf(stderr, "[registry] нечитаемый реестр профилей не отложен: %s\n",
                 ec.message().c_str());
  } else {
    std::fprintf(stderr, "[registry] нечитаемый реестр профилей отложен в %s\n",
                 aside.filename().c_str());
  }
}

// True when some object of the JSON value names a key twice, or the value is malformed; the
// typed reader alone would skip repeated keys that it does not know.
bool repeats_a_key(wire_json::Reader& r) {
  switch (r.peek()) {
    case wire_json::Token::Object: {
      if (!r.begin_object()) return true;
      // The set belongs to one object. {"a":1,"b":{"a":2}} passes because the two "a" keys sit in
      // different objects, while {"a":1,"a":2} returns true at the second "a".
      std::set<std::string, std::less<>> seen;
      std::string_view key;
      for (;;) {
        auto more = r.next_member(key);
        if (!more) return true;
        if (!*more) return false;
        // The set stores its own copy of the key, so it does not depend on what the view points to
        // once the reader moves on. For a new key the recursion also consumes the value, leaving
        // the reader at the next member.
        if (!seen.emplace(key).second || repeats_a_key(r)) return true;
      }
    }
    case wire_json::Token::Array: {
      if (!r.begin_array()) return true;
      for (;;) {
        auto more = r.next_element();
        if (!more) return true;
        if (!*more) return false;
        if (repeats_a_key(r)) return true;
      }
    }
    default:
      return !r.skip_value().has_value();
  }
}

// The text is read twice, because the duplicate check uses up its reader. If either pass fails the
// result is nullopt, so a partly filled registry does not get out.
std::optional<ProfileRegistry> parse_plain_form(std::string_view text) {
  wire_json::Reader reader(text);
  if (repeats_a_key(reader)) return std::nullopt;
  auto registry = wire_json::from_json<ProfileRegistry>(text);
  if (!registry) return std::nullopt;
  return std::move(registry).value();
}

}  // namespace

// Keeps three outcomes apart: bytes were read, the file is missing, or neither, when it exists but
// reading failed. An empty file still counts as read, with zero bytes.
RegistryFile read_registry_file(face::Profiles& profiles, const std::filesystem::path& state_root) {
  auto content = profiles.read_private_file(state_root / kRegistryFile);
  if (!content) return {.missing = content.error() == std::errc::no_such_file_or_directory};
  return {.bytes = base::Bytes(content->view().begin(), content->view().end())};
}

const ProfileEntry* ProfileRegistry::find(std::string_view id) const {
  for (const auto& entry : profiles)
    if (entry.id == id) return &entry;
  return nullptr;
}

ProfileEntry* ProfileRegistry::find(std::string_view id) {
  return const_cast<ProfileEntry*>(std::as_const(*this).find(id));
}

std::string registry_plain_form(const ProfileRegistry& registry) {
  return wire_json::to_pretty_json(registry);
}

std::optional<ProfileRegistry> decode_registry_bytes(face::Profiles& profiles, Keystore& keystore,
                                                     const std::filesystem::path& state_root,
                                                     base::ByteView bytes) {
  // Bytes not recognised as sealed are parsed as plain JSON, so an unsealed registry still loads.
  // When a seal does not open, the result is nullopt and the sealed bytes are not tried as text.
  if (profiles.registry_is_sealed(bytes)) {
    auto plain = profiles.open_registry(keystore, state_root, bytes);
    if (!plain) return std::nullopt;
    return parse_plain_form(base::as_text(*plain));
  }
  return parse_plain_form(base::as_text(bytes));
}

// Reports no failure: an absent, unreadable or undecodable file gives the same result as an empty
// list. The entry and the active id filled in below exist only in memory until a caller writes the
// registry.
ProfileRegistry read_registry(face::Profiles& profiles, Keystore& keystore,
                              const std::filesystem::path& state_root) {
  ProfileRegistry registry;
  if (auto file = read_registry_file(profiles, state_root); file.bytes) {
    if (auto decoded = decode_registry_bytes(profiles, keystore, state_root, *file.bytes))
      registry = std::move(*decoded);
  }
  // The default profile lives directly in the state root, so it is listed even if the file does
  // not mention it. It goes in at the front, which makes it the choice below when no active id is
  // stored.
  if (profiles.profile_exists(state_root) && !registry.find(kDefaultProfileId)) {
    ProfileEntry entry{.id = std::string(kDefaultProfileId),
                       .label = std::string(kDefaultProfileLabel),
                       .network = profiles.meta_network(state_root).value_or(""),
                       .created_at = base::unix_seconds(),
                       .group = std::string(kDefaultProfileId)};
    registry.profiles.insert(registry.profiles.begin(), std::move(entry));
  }
  if (registry.active.empty() && !registry.profiles.empty())
    registry.active = registry.profiles.front().id;
  return registry;
}

base::Result<void, std::string> try_write_registry(face::Profiles& profiles, Keystore& keystore,
                                                   const std::filesystem::path& state_root,
                                                   const ProfileRegistry& registry) {
  std::string plain = registry_plain_form(registry);
  // Sealing comes before any change on disk, so without the key the previous file stays in place
  // under its name.
  auto sealed = profiles.seal_registry_for_write(keystore, state_root, base::as_bytes(plain));
  if (!sealed) {
    std::fprintf(stderr,
                 "[registry] реестр личностей не записан: ключ устройства недоступен (прежний "
                 "файл оставлен)\n");
    return base::fail(std::string("registry-key-unavailable"));
  }
  // Belongs between sealing and writing. Any earlier, a key failure would leave no registry under
  // the usual name; any later, the undecodable bytes would already be overwritten.
  keep_aside_if_undecodable(profiles, keystore, state_root);
  auto path = state_root / kRegistryFile;
  auto written = profiles.write_private_file(path, *sealed);
  if (!written) {
    std::string reason = written.error().message();
    std::fprintf(stderr, "[registry] реестр личностей не записан: %s\n", reason.c_str());
    return base::fail("registry-write-failed: " + reason);
  }
  return base::ok();
}

// For callers that carry on after a failed write; the reason has by then been printed to stderr.
void write_registry(face::Profiles& profiles, Keystore& keystore,
                    const std::filesystem::path& state_root, const ProfileRegistry& registry) {
  (void)try_write_registry(profiles, keystore, state_root, registry);
}

}  // namespace app_lib
