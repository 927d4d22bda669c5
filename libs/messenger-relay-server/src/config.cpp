/*
 * Turns the relay's TOML file into a RelayConfig, or into one error that says why it was refused.
 * Loading reads the file, checks that it is UTF-8, parses it, sets retired keys aside, fills the
 * members by key name and validates the result last. Parsing by itself does not validate, so a
 * caller of from_toml_noting_retired has to call validate before relying on the values. A key the
 * file leaves out keeps the default its member was built with.
 */
#include "messenger_relay_server/config.h"

#include <toml++/toml.h>

#include <limits>

#include "base/debug_text.h"
#include "durations.h"
#include "http/server/address.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/read_file.h"

namespace messenger_relay_server {

// Keys that are still tolerated but no longer read, each with advice on where the setting went.
// They are removed before the search for unknown keys, so a file that has them loads, and their
// names are handed back in `retired`.
const std::array<RetiredKey, 3> kRetiredKeys = {{
    {"service_key_path",
     "ключ сервиса читает только пульс: `tavrin-relay-heartbeat --service-key <файл>`; сервер "
     "реле его не открывает. Правило «не шире 0600» живёт у читателя "
     "(`messenger_relay_heartbeat::service_key_ref`)"},
    {"hot_wallet",
     "горячий кошелёк называет пульсу флаг `--hot-wallet <имя>`; сервер реле к узлу не "
     "обращается"},
    {"hot_wallet_alarm_atoms",
     "баланс горячего кошелька видит узел, а не сервер реле; порог тревоги держит прибор узла"},
}};

namespace {

// The keys of the file in declaration order, with the member each fills.
template <class V>
void visit_keys(RelayConfig& c, V&& v) {
  // This one list serves both the filling and the text of accepted keys, so a member left out of
  // it is refused in a file as an unknown field. The visitor is called for every key and gets
  // members of several types, so it has to be generic, and each type needs a `fill` overload.
  v("listen_addr", c.listen_addr);
  v("metrics_listen_addr", c.metrics_listen_addr);
  v("db_path", c.db_path);
  v("mode", c.mode);
  v("max_envelope_bytes", c.max_envelope_bytes);
  v("max_mailbox_bytes", c.max_mailbox_bytes);
  v("max_envelopes_per_mailbox", c.max_envelopes_per_mailbox);
  v("message_ttl_secs", c.message_ttl_secs);
  v("prekey_fetch_rate_limit", c.prekey_fetch_rate_limit);
  v("contact_request_rate_limit", c.contact_request_rate_limit);
  v("max_upload_bytes_per_sender_window", c.max_upload_bytes_per_sender_window);
  v("rate_limit_window_secs", c.rate_limit_window_secs);
  v("one_time_prekey_low_watermark", c.one_time_prekey_low_watermark);
  v("max_attachment_bytes", c.max_attachment_bytes);
  v("attachment_ttl_secs", c.attachment_ttl_secs);
  v("registration_bundle_ttl_secs", c.registration_bundle_ttl_secs);
  v("max_msgs_per_sender_window", c.max_msgs_per_sender_window);
  v("max_first_contact_per_recipient_window", c.max_first_contact_per_recipient_window);
  v("admin_enabled", c.admin_enabled);
  v("roster_file", c.roster_file);
  v("roster_root_pubkey", c.roster_root_pubkey);
  v("cover_traffic_enabled", c.cover_traffic_enabled);
  v("max_db_bytes", c.max_db_bytes);
  v("max_pending_envelopes", c.max_pending_envelopes);
  v("max_mailboxes", c.max_mailboxes);
  v("abandoned_mailbox_ttl_secs", c.abandoned_mailbox_ttl_secs);
}

ConfigError toml_error(std::string text) { return {ConfigError::Kind::Toml, std::move(text)}; }
ConfigError unsafe(std::string text) { return {ConfigError::Kind::Unsafe, std::move(text)}; }

std::string_view type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    // What remains of the TOML value types are the date, the time and the two combined.
    default:
      return "a date or time";
  }
}

// For `mode = 5` this reads: invalid type for key `mode`: found an integer, expected a string.
std::string wrong_type(std::string_view key, const toml::node& node, std::string_view want) {
  return "invalid type for key `" + std::string(key) + "`: found " + std::string(type_name(node)) +
         ", expected " + std::string(want);
}

// The overload is chosen by the type of the member, so the declaration in RelayConfig decides what
// the file may hold. There is no conversion between types: a number in quotes is refused for a
// numeric key. On failure `out` keeps its value.
base::Result<void, ConfigError> fill(std::string_view key, const toml::node& node,
                                     std::string& out) {
  auto* text = node.as_string();
  if (!text) return base::fail(toml_error(wrong_type(key, node, "a string")));
  out = text->get();
  return base::ok();
}

base::Result<void, ConfigError> fill(std::string_view key, const toml::node& node,
                                     std::optional<std::string>& out) {
  // The optional is engaged before the type check, so a wrong type leaves an empty string in it;
  // the caller then returns the error and drops the whole config. A key absent from the file never
  // gets here and the optional stays as it was.
  return fill(key, node, out.emplace());
}

// Needed beside the template below: std::is_unsigned_v<bool> is true, so without this overload a
// boolean member would be filled as a number. A plain function wins over a template that matches
// equally well.
base::Result<void, ConfigError> fill(std::string_view key, const toml::node& node, bool& out) {
  auto* flag = node.as_boolean();
  if (!flag) return base::fail(toml_error(wrong_type(key, node, "a boolean")));
  out = flag->get();
  return base::ok();
}

template <class T>
requires std::is_unsigned_v<T> base::Result<void, ConfigError> fill(std::string_view key,
                                                                    const toml::node& node,
                                                                    T& out) {
  // Only names the range in messages: four bytes are "u32", other widths "u64".
  std::string_view width = sizeof(T) == 4 ? "u32" : "u64";
  auto* number = node.as_integer();
  if (!number) return base::fail(toml_error(wrong_type(key, node, width)));
  int64_t value = number->get();
  // The sign is tested first because -1 cast to uint64_t is 18446744073709551615, which a 64-bit
  // member would accept. For a 32-bit member 4294967295 passes and 4294967296 is refused. TOML
  // integers are signed, so a 64-bit member can be given at most 9223372036854775807.
  if (value < 0 || uint64_t(value) > std::numeric_limits<T>::max()) {
    return base::fail(toml_error("invalid value for key `" + std::string(key) + "`: integer " +
                                 std::to_string(value) + ", expected " + std::string(width)));
  }
  out = T(value);
  return base::ok();
}

std::string accepted_keys() {
  // Only the names are wanted; the visitor needs some config to walk over, and its values are
  // ignored.
  RelayConfig scratch;
  std::string list;
  visit_keys(scratch, [&](std::string_view name, auto&) {
    if (!list.empty()) list += ", ";
    list += "`" + std::string(name) + "`";
  });
  return list;
}

}  // namespace

std::string display(const ConfigError& error) {
  switch (error.kind) {
    case ConfigError::Kind::Read:
      return "cannot read relay config: " + error.text;
    case ConfigError::Kind::Toml:
      return "invalid relay config TOML: " + error.text;
    case ConfigError::Kind::Unsafe:
      return "unsafe relay config: " + error.text;
  }
  return error.text;
}

std::string_view default_metrics_listen_addr() { return "127.0.0.1:9190"; }

std::optional<RelayMode> parse_relay_mode(std::string_view text) {
  // White space around the name and the case of ASCII letters do not count: " Invite_Only " gives
  // InviteOnly. Anything unlisted, the empty text included, gives none, which validate reports as
  // a bad mode.
  std::string mode(trim(text));
  for (char& c : mode) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  if (mode == "public") return RelayMode::Public;
  if (mode == "invite-only" || mode == "invite_only" || mode == "inviteonly") {
    return RelayMode::InviteOnly;
  }
  if (mode == "private-self-host" || mode == "private_self_host" || mode == "privateselfhost" ||
      mode == "private") {
    return RelayMode::PrivateSelfHost;
  }
  return std::nullopt;
}

std::optional<RelayMode> RelayConfig::relay_mode() const { return parse_relay_mode(mode); }

namespace {

// Debian's toml++ 3.3 reaches __builtin_unreachable() when it asks whether some characters
// outside ASCII (U+00A1 to U+0499 among them) are whitespace, which it does wherever it expects
// whitespace: outside strings and comments, on its error paths, and after a line-ending
// backslash. The text is therefore first parsed with every byte above 0x7F replaced by "?",
// which is valid exactly where those bytes are, and the original only once that succeeded.
std::string ascii_stand_in(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) > 0x7F) c = '?';
  }
  return out;
}

// The line of a byte above 0x7F that follows a backslash and then only whitespace and line
// breaks, the one place left where toml++ would classify it.
std::optional<size_t> non_ascii_after_line_ending_backslash(std::string_view text) {
  size_t line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    if (text[i] != '\\') continue;
    size_t j = i + 1;
    // Counted apart from `line`, because the outer loop goes on from the backslash and meets the
    // same line breaks again.
    size_t at_line = line;
    bool broke = false;
    for (; j < text.size(); ++j) {
      char c = text[j];
      if (c == '\n') {
        broke = true;
        ++at_line;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
    }
    if (broke && j < text.size() && static_cast<unsigned char>(text[j]) > 0x7F) return at_line;
  }
  return std::nullopt;
}

base::Result<toml::table, ConfigError> parse_toml(std::string_view text) {
  // The library reports errors by throwing; here they become results, so that no exception of the
  // parser leaves this function. parse_error is itself a std::exception and has to be caught
  // first, or its line and column would be lost.
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return base::fail(toml_error(std::string(error.description()) + " at line " +
                                 std::to_string(at.line) + " column " + std::to_string(at.column)));
  } catch (const std::exception& error) {
    return base::fail(toml_error(error.what()));
  }
}

}  // namespace

base::Result<RelayConfig::Loaded, ConfigError> RelayConfig::from_toml_noting_retired(
    std::string_view text) {
  TRY(parse_toml(ascii_stand_in(text)));
  if (auto line = non_ascii_after_line_ending_backslash(text)) {
    return base::fail(
        toml_error("a character outside ASCII follows a line-ending backslash at line " +
                   std::to_string(*line)));
  }
  toml::table table = TRY(parse_toml(text));
  Loaded loaded;
  for (const auto& retired : kRetiredKeys) {
    // Erased whatever type its value has, since nothing reads it. Left in the table, the key would
    // be refused below as an unknown field.
    if (table.erase(retired.key) > 0) loaded.retired.emplace_back(retired.key);
  }
  for (const auto& entry : table) {
    // Named rather than bound: clang 14 cannot capture structured bindings.
    const auto& key = entry.first;
    const auto& node = entry.second;
    bool known = false;
    // Carries the outcome out of the visitor: a return inside the lambda would leave only the
    // lambda, not this function.
    base::Result<void, ConfigError> filled = base::ok();
    visit_keys(loaded.config, [&](std::string_view name, auto& member) {
      // The walk cannot be stopped early, so once the key has been found the remaining calls do
      // nothing.
      if (known || name != key.str()) return;
      known = true;
      filled = fill(name, node, member);
    });
    if (!known) {
      // A misspelt key stops the load instead of leaving its member silently at the default; the
      // message lists the names that would be taken.
      return base::fail(toml_error("unknown field `" + std::string(key.str()) +
                                   "`, expected one of " + accepted_keys()));
    }
    TRY(std::move(filled));
  }
  return loaded;
}

base::Result<RelayConfig::Loaded, ConfigError> RelayConfig::load_noting_retired(
    const std::string& path) {
  auto read = detail::read_file(path);
  if (!read) return base::fail(ConfigError{ConfigError::Kind::Read, read.error()});
  std::string text = std::move(read).value();
  // Checked before parsing, so a file in another encoding is reported as a read error and not as a
  // TOML one.
  if (!valid_utf8(text)) {
    return base::fail(ConfigError{ConfigError::Kind::Read, "stream did not contain valid UTF-8"});
  }
  auto loaded = TRY(from_toml_noting_retired(text));
  // Validation sees the finished config, defaults included, so a pair of limits is checked even
  // when the file names only one of them.
  TRY(loaded.config.validate());
  return loaded;
}

// Stops at the first rule broken, so an operator with two mistakes sees them one start after the
// other. It changes nothing in the config.
base::Result<void, ConfigError> RelayConfig::validate() const {
  if (!relay_mode()) {
    return base::fail(unsafe("mode must be one of: public, invite-only, private-self-host"));
  }
  if (!http::server::parse_socket_address(listen_addr)) {
    return base::fail(unsafe("listen_addr must be a valid host:port (e.g. 127.0.0.1:8090)"));
  }
  // Takes both addresses, because the metrics address can be well formed and still be refused for
  // the port it shares.
  if (auto problem = metrics_listen_addr_problem(metrics_listen_addr, listen_addr)) {
    return base::fail(unsafe(*problem));
  }
  if (max_envelope_bytes < 1 || max_envelope_bytes > 16777216) {
    return base::fail(unsafe("max_envelope_bytes must be in 1..=16 MiB"));
  }
  if (max_mailbox_bytes < 1 || max_mailbox_bytes > 4294967296) {
    return base::fail(unsafe("max_mailbox_bytes must be in 1..=4 GiB"));
  }
  // Equal values pass: a mailbox must have room for at least one envelope of the largest accepted
  // size.
  if (max_mailbox_bytes < max_envelope_bytes) {
    return base::fail(unsafe("max_mailbox_bytes must be >= max_envelope_bytes"));
  }
  if (max_envelopes_per_mailbox == 0) {
    return base::fail(unsafe("max_envelopes_per_mailbox must be > 0"));
  }
  if (message_ttl_secs < 1 || message_ttl_secs > kOneYear) {
    return base::fail(unsafe("message_ttl_secs must be in 1..=1 year"));
  }
  if (registration_bundle_ttl_secs < 1 || registration_bundle_ttl_secs > kOneYear) {
    return base::fail(unsafe("registration_bundle_ttl_secs must be in 1..=1 year"));
  }
  // One value is accepted, so the key can confirm the window but not change it.
  if (rate_limit_window_secs != 3600) {
    return base::fail(
        unsafe("rate_limit_window_secs must be exactly 3600 (the sender-blind epoch)"));
  }
  if (max_upload_bytes_per_sender_window == 0) {
    return base::fail(unsafe("max_upload_bytes_per_sender_window must be > 0"));
  }
  if (prekey_fetch_rate_limit == 0) {
    return base::fail(unsafe("prekey_fetch_rate_limit must be > 0"));
  }
  if (contact_request_rate_limit == 0) {
    return base::fail(unsafe("contact_request_rate_limit must be > 0"));
  }
  if (one_time_prekey_low_watermark == 0) {
    return base::fail(unsafe("one_time_prekey_low_watermark must be > 0"));
  }
  // Zero passes because it switches the clean-up off, and a full day or more passes as a lifetime;
  // only the values between, such as 3600, are refused.
  if (abandoned_mailbox_ttl_secs >= 1 && abandoned_mailbox_ttl_secs < kOneDay) {
    return base::fail(
        unsafe("abandoned_mailbox_ttl_secs = " + std::to_string(abandoned_mailbox_ttl_secs) +
               " — меньше суток (" + std::to_string(kOneDay) +
               "); 0 означает «уборка выключена», всё прочее ниже суток снесло бы "
               "живые ящики"));
  }
  return base::ok();
}

std::optional<std::string> metrics_listen_addr_problem(std::string_view metrics_addr,
                                                       std::string_view listen_addr) {
  auto metrics = http::server::parse_socket_address(trim(metrics_addr));
  if (!metrics) {
    return "metrics_listen_addr must be a valid host:port (e.g. " +
           std::string(default_metrics_listen_addr()) + "), got " + base::debug_quoted(metrics_addr);
  }
  // Port 0 asks the system for a free port, so there is no fixed number to compare.
  if (metrics->port == 0) return std::nullopt;
  auto listen = http::server::parse_socket_address(trim(listen_addr));
  if (!listen || listen->port != metrics->port) return std::nullopt;
  return "metrics_listen_addr " + metrics->to_string() + " shares the public port of listen_addr " +
         listen->to_string() +
         " — the counters would be served where the internet connects; give them their own port "
         "(default " +
         std::string(default_metrics_listen_addr()) + ")";
}

}  // namespace messenger_relay_server
