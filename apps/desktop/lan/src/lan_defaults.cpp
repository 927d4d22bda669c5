#include "app_lib/lan/lan_defaults.h"

#include <cstdlib>
#include <optional>

#include "app_lib/lan/lan_config.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "json/reader.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {
namespace {

using Kind = LanBootstrapOutcome::Kind;

// Far more than any defaults file; a larger one is refused, not skipped.
constexpr uint64_t kMaxDefaultsBytes = 1 << 20;

LanBootstrapOutcome outcome(Kind kind) { return {kind, {}}; }
LanBootstrapOutcome rejected(std::string reason) { return {Kind::Rejected, std::move(reason)}; }

std::string trimmed(std::string_view text) { return std::string(base::trim(text)); }

base::Result<LanDefaults, wire_json::JsonError> read_defaults(std::string_view text) {
  using wire_json::JsonErrorKind;
  wire_json::Reader r(text);
  if (r.peek() != wire_json::Token::Object) return base::fail(r.unexpected("an object"));
  TRY(r.begin_object());
  std::optional<std::string> registry_url, root_pubkey_hex, network, ca_path;
  std::string_view key;
  while (TRY(r.next_member(key))) {
    std::optional<std::string>* slot = nullptr;
    std::string_view name;
    if (key == "registry_url") {
      slot = &registry_url, name = "registry_url";
    } else if (key == "root_pubkey_hex") {
      slot = &root_pubkey_hex, name = "root_pubkey_hex";
    } else if (key == "network" || key == "chain_id") {
      // "chain_id" is the older name of the same member; giving both is giving it twice.
      slot = &network, name = "network";
    } else if (key == "ca_path") {
      slot = &ca_path, name = "ca_path";
    }
    if (!slot) {
      TRY(r.skip_value());
      continue;
    }
    if (*slot)
      return base::fail(r.error(JsonErrorKind::DuplicateField,
                                "duplicate field `" + std::string(name) + "`"));
    std::string value;
    if (auto read = r.read_string(value); !read) {
      auto error = read.error();
      return base::fail(std::move(error.under(name)));
    }
    *slot = std::move(value);
  }
  TRY(r.finish());
  for (auto [value, name] : {std::pair{&registry_url, "registry_url"},
                             std::pair{&root_pubkey_hex, "root_pubkey_hex"}}) {
    if (!*value)
      return base::fail(
          r.error(JsonErrorKind::MissingField, "missing field `" + std::string(name) + "`"));
  }
  return LanDefaults{std::move(*registry_url), std::move(*root_pubkey_hex),
                     network.value_or(""), ca_path.value_or("")};
}

// Parses and configures the defaults read from `file`.
LanBootstrapOutcome configure_from(messenger_app::face::Session& session,
                                   messenger_app::face::Profile& db,
                                   const std::filesystem::path& file, base::ByteView bytes) {
  auto defaults = parse_defaults(bytes);
  if (!defaults) return rejected(std::move(defaults).error());
  auto done =
      configure(session, db, trimmed(defaults->registry_url), trimmed(defaults->root_pubkey_hex),
                resolve_ca_path(file, defaults->ca_path), trimmed(defaults->network));
  if (!done) return rejected(std::move(done).error());
  return outcome(Kind::Configured);
}

// None when the profile may take a source: its record names no registry. A record that cannot be
// read refuses every source, so that a passing store fault never replaces a configuration.
std::optional<LanBootstrapOutcome> configured_already(messenger_app::face::Session& session,
                                                      messenger_app::face::Profile& db) {
  auto record = read_cfg(session, db);
  if (!record) return rejected(std::move(record).error().detail);
  if (configured(*record)) return outcome(Kind::AlreadyConfigured);
  return std::nullopt;
}

LanBootstrapOutcome first_defaults(messenger_app::face::Session& session,
                                   messenger_app::face::Profile& db,
                                   std::span<const std::filesystem::path> dirs) {
  for (const auto& dir : dirs) {
    auto file = dir / kDefaultsFileName;
    auto bytes = base::read_file(file.string(), kMaxDefaultsBytes);
    if (!bytes) {
      if (bytes.error().code == std::errc::file_too_large)
        return rejected(file.string() + ": " + base::display(bytes.error()));
      continue;
    }
    return configure_from(session, db, file, *bytes);
  }
  return outcome(Kind::NoDefaults);
}

// The variable's trimmed value; none when unset, not UTF-8 or blank.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !base::valid_utf8(value) || base::blank(value)) return std::nullopt;
  return trimmed(value);
}

}  // namespace

base::Result<LanDefaults, std::string> parse_defaults(base::ByteView bytes) {
  auto defaults = read_defaults(base::as_text(bytes));
  if (!defaults)
    return base::fail("lan-defaults.json parse error: " + wire_json::display(defaults.error()));
  return std::move(*defaults);
}

std::string resolve_ca_path(const std::filesystem::path& file, std::string_view ca_path) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path chosen;
  if (std::string given = trimmed(ca_path); !given.empty()) {
    chosen = std::filesystem::path(given).is_absolute() ? std::filesystem::path(given) : dir / given;
  } else {
    std::error_code ec;
    auto beside = dir / "ca.crt";
    if (std::filesystem::exists(beside, ec) &&
        beside.string().find("/.mount_") == std::string::npos)
      chosen = beside;
  }
  return base::lossy_utf8(chosen.string());
}

LanBootstrapOutcome bootstrap_from_defaults(messenger_app::face::Session& session,
                                            messenger_app::face::Profile& db,
                                            std::span<const std::filesystem::path> dirs) {
  if (auto done = configured_already(session, db)) return *done;
  return first_defaults(session, db, dirs);
}

LanBootstrapOutcome bootstrap_from_defaults_forced(messenger_app::face::Session& session,
                                                   messenger_app::face::Profile& db,
                                                   std::span<const std::filesystem::path> dirs) {
  return first_defaults(session, db, dirs);
}

LanBootstrapOutcome bootstrap_from_external_anchors(messenger_app::face::Session& session,
                                                    messenger_app::face::Profile& db) {
  if (auto done = configured_already(session, db)) return *done;
  if (const char* file = std::getenv("TAVRIN_ANCHORS_FILE"); file && *file) {
    auto bytes = base::read_file(file, kMaxDefaultsBytes);
    if (!bytes) return rejected("TAVRIN_ANCHORS_FILE unreadable: " + base::display(bytes.error()));
    return configure_from(session, db, file, *bytes);
  }
  auto registry_url = variable("TAVRIN_REGISTRY_URL");
  auto root_pubkey_hex = variable("TAVRIN_ROOT_PUBKEY_HEX");
  if (!registry_url || !root_pubkey_hex) return outcome(Kind::NoAnchors);
  std::string ca_path =
      variable("TAVRIN_SWARM_CA_FILE").value_or(variable("TAVRIN_TLS_CA_FILE").value_or(""));
  auto done = configure(session, db, *registry_url, *root_pubkey_hex, ca_path,
                        variable("TAVRIN_NETWORK").value_or(""));
  if (!done) return rejected(std::move(done).error());
  return outcome(Kind::Configured);
}

}  // namespace app_lib::lan
