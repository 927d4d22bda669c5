// RelayConfig: the relay's TOML configuration file, read once at start-up: its 26 keys with
// their defaults, the retired keys it notes and drops, and the validation that refuses unsafe
// values before anything is opened. Plain values and free functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "messenger_relay_protocol/service.h"

namespace messenger_relay_server {

using messenger_relay_protocol::RelayMode;

struct ConfigError {
  enum class Kind {
    Read,    // "cannot read relay config: {}"
    Toml,    // "invalid relay config TOML: {}"
    Unsafe,  // "unsafe relay config: {}"
  };
  Kind kind = Kind::Read;
  std::string text;
};

std::string display(const ConfigError& error);

struct RetiredKey {
  std::string_view key;
  std::string_view note;
};

// Keys a file may still hold that no longer do anything, with the note shown to the operator.
extern const std::array<RetiredKey, 3> kRetiredKeys;

inline constexpr std::string_view kDefaultListenAddr = "127.0.0.1:8090";
std::string_view default_metrics_listen_addr();  // "127.0.0.1:9190"

struct RelayConfig {
  std::string listen_addr{kDefaultListenAddr};
  std::string metrics_listen_addr{"127.0.0.1:9190"};
  std::optional<std::string> db_path;
  std::string mode = "public";
  uint64_t max_envelope_bytes = 65536;
  uint64_t max_mailbox_bytes = 104857600;
  uint32_t max_envelopes_per_mailbox = 5000;
  uint64_t message_ttl_secs = 1209600;
  uint32_t prekey_fetch_rate_limit = 100;
  uint32_t contact_request_rate_limit = 20;
  uint64_t max_upload_bytes_per_sender_window = 10485760;
  uint64_t rate_limit_window_secs = 3600;
  uint32_t one_time_prekey_low_watermark = 5;
  uint64_t max_attachment_bytes = 8388608;
  uint64_t attachment_ttl_secs = 604800;
  uint64_t registration_bundle_ttl_secs = 7776000;
  uint32_t max_msgs_per_sender_window = 0;
  uint32_t max_first_contact_per_recipient_window = 120;
  bool admin_enabled = false;
  std::optional<std::string> roster_file;
  std::optional<std::string> roster_root_pubkey;
  bool cover_traffic_enabled = false;
  uint64_t max_db_bytes = 53687091200;
  uint64_t max_pending_envelopes = 200000;
  uint64_t max_mailboxes = 50000;
  uint64_t abandoned_mailbox_ttl_secs = 2592000;

  struct Loaded;
  // Reads, fills and validates the file; the retired keys it held come with the record.
  static base::Result<Loaded, ConfigError> load_noting_retired(const std::string& path);
  // Fills the record from TOML text, defaults for left-out keys; not validated.
  static base::Result<Loaded, ConfigError> from_toml_noting_retired(std::string_view text);

  // The first failing rule, as ConfigError::Unsafe.
  base::Result<void, ConfigError> validate() const;
  // `mode` trimmed and lower-cased; nothing for a text that names no mode.
  std::optional<RelayMode> relay_mode() const;
};

struct RelayConfig::Loaded {
  RelayConfig config;
  std::vector<std::string> retired;  // in the order of kRetiredKeys
};

// The message when the metrics address is unusable or shares the public listener's port.
std::optional<std::string> metrics_listen_addr_problem(std::string_view metrics_addr,
                                                       std::string_view listen_addr);

// The text of a mode as RelayConfig::relay_mode and TAVRIN_RELAY_MODE read it.
std::optional<RelayMode> parse_relay_mode(std::string_view text);

}  // namespace messenger_relay_server
