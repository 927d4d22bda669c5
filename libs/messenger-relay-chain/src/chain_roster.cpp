/*
 * Turns environment variables into gateway settings and builds gateway clients from them.
 * chain_roster_config_from_env gathers URL, genesis, pin, unanchored window and chain id; without
 * a URL it returns an empty result and reads nothing else. Clients are built in layers:
 * gateway_client sets transport limits and pin, bound_gateway_client ties the client to the chain,
 * and roster_gateway_client adjusts the body cap to the roster size. The start-up checks go
 * through the same pin parsing and client construction, so a setting refused there would be
 * refused later as well. The parsers take optional text, which lets them run without the
 * environment.
 */
#include "messenger_relay_server/chain_roster.h"

#include <algorithm>
#include <charconv>

#include "base/debug_text.h"
#include "base/encoding.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/spki_pin.h"
#include "messenger_registration/network_label.h"
#include "messenger_registration/roster.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/membership.h"

namespace messenger_relay_server::chain_roster {

namespace {

using messenger_gateway_client::GatewayError;
using messenger_relay_client::RelayTlsPin;

// The SHA-256 of no bytes at all: what a failed SPKI probe pipes into the digest.
constexpr std::string_view kEmptyInputSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

constexpr uint64_t kGatewayTimeoutSecs = 15;
// 8 MiB, or 8388608 bytes. It is the starting cap for every client built here;
// roster_gateway_client feeds it into roster_body_cap along with the member count.
constexpr uint64_t kGatewayMaxBodyBytes = 8 * 1024 * 1024;
// The roster a relay sizes its answers for before it has verified one: a fresh relay of a large
// network must be able to read its first roster whole.
constexpr uint64_t kUnknownRosterMembers = 25000;

// Folds ASCII letters only and ignores the locale, which is enough for hex digits.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A given text is one that is not blank once trimmed.
std::optional<std::string_view> given(std::optional<std::string_view> text) {
  // The returned view points into the caller's text, so that text must outlive it.
  if (!text || trim(*text).empty()) return std::nullopt;
  return trim(*text);
}

base::Result<messenger_relay_client::Sha256, std::string> one_pin(std::string_view variable,
                                                                  std::string_view value) {
  // This must come before the hex parse: the digest of empty input is itself 64 hex digits and
  // would otherwise pass as an ordinary pin. The comparison ignores case so that an upper-case
  // digest is caught too.
  if (equals_ignoring_case(value, kEmptyInputSha256)) {
    return base::fail(std::string(variable) + "=" + std::string(value) +
                      " — sha256 ПУСТОГО входа, а не ключа шлюза: проба SPKI сорвалась");
  }
  auto pin = messenger_gateway_client::spki_pin::SpkiPin::from_hex(value);
  if (!pin) {
    return base::fail(std::string(variable) + "=" + base::debug_quoted(value) +
                      " — не 64 hex: ожидается sha256 DER SubjectPublicKeyInfo TLS-ключа шлюза "
                      "(`openssl x509 -pubkey -noout | openssl pkey -pubin -outform DER | openssl "
                      "dgst -sha256`)");
  }
  return pin->digest();
}

base::Result<std::array<uint8_t, 32>, ChainRosterError> genesis_from_env() {
  auto text = env_nonempty(kChainGenesisVar);
  if (!text) {
    return base::fail(
        ChainRosterError{ChainRosterError::Kind::NotBound,
                         std::string(kChainGenesisVar) + " не задан — лист TRST не пересчитать"});
  }
  auto digits = base::from_hex_fixed<32>(trim(*text));
  if (!digits) {
    return base::fail(ChainRosterError{ChainRosterError::Kind::NotBound,
                                       std::string(kChainGenesisVar) + " — не 64 hex-символа"});
  }
  std::array<uint8_t, 32> genesis = *digits;
  // The text lists the bytes in the opposite order to the one used here: if it begins with 01 and
  // ends with 20, genesis[0] is 0x20 and genesis[31] is 0x01. Window resolution and with_chain
  // both receive this reversed form.
  std::ranges::reverse(genesis);
  return genesis;
}

// The view borrows from the optional's string. Callers therefore keep the env_text result in a
// local variable; passing a temporary and storing the view would leave it dangling.
std::optional<std::string_view> env_view(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

}  // namespace

std::optional<std::string> gateway_url_from_env() {
  auto text = env_text(kGatewayUrlVar);
  auto url = given(env_view(text));
  if (!url) return std::nullopt;
  // Copied into a new string because url points into text, which dies on return.
  return std::string(*url);
}

base::Result<std::optional<RelayTlsPin>, std::string> gateway_pin_from_values(
    std::optional<std::string_view> current, std::optional<std::string_view> next) {
  // Blank values become absent before any case is chosen. Neither set means no pin, the next one
  // alone is an error, the current one alone is enough, and with both set each must parse.
  current = given(current);
  next = given(next);
  if (!current) {
    if (!next) return std::optional<RelayTlsPin>();
    return base::fail(std::string(kGatewaySpkiNextVar) + " задан без " + kGatewaySpkiVar +
                      ": следующий ключ шлюза принимается только вместе с текущим");
  }
  RelayTlsPin pin;
  pin.current = TRY(one_pin(kGatewaySpkiVar, *current));
  if (next) pin.next = TRY(one_pin(kGatewaySpkiNextVar, *next));
  return std::optional<RelayTlsPin>(pin);
}

base::Result<std::optional<RelayTlsPin>, std::string> gateway_pin_from_env() {
  auto current = env_text(kGatewaySpkiVar);
  auto next = env_text(kGatewaySpkiNextVar);
  return gateway_pin_from_values(env_view(current), env_view(next));
}

base::Result<void, std::string> check_gateway_at_start(std::optional<std::string_view> url,
                                                       std::optional<std::string_view> current,
                                                       std::optional<std::string_view> next) {
  // The pin is checked before the URL, so a malformed pin stops the start even when no gateway is
  // configured. chain_roster_config_from_env differs: without a URL it never looks at the pin.
  auto pin = TRY(gateway_pin_from_values(current, next));
  url = given(url);
  if (!url) return {};
  // The client is built only to learn whether it would be refused, then discarded. A refusal
  // becomes readable text through door_refusal.
  auto client = gateway_client(*url, pin);
  if (!client) return base::fail(door_refusal(*url, client.error()));
  return {};
}

base::Result<void, std::string> check_gateway_from_env() {
  auto url = env_text(kGatewayUrlVar);
  auto current = env_text(kGatewaySpkiVar);
  auto next = env_text(kGatewaySpkiNextVar);
  return check_gateway_at_start(env_view(url), env_view(current), env_view(next));
}

base::Result<std::optional<ChainRosterConfig>, ChainRosterError> chain_roster_config_from_env() {
  auto url = gateway_url_from_env();
  if (!url) return std::optional<ChainRosterConfig>();
  ChainRosterConfig config;
  config.gateway_url = *url;
  config.genesis = TRY(genesis_from_env());
  auto pin = gateway_pin_from_env();
  // Pin and window failures arrive as plain text, so each is wrapped by hand with a kind that
  // tells the caller which setting was at fault. genesis_from_env already returns the right error
  // type and can use TRY.
  if (!pin) return base::fail(ChainRosterError{ChainRosterError::Kind::Pin, pin.error()});
  config.pin = *pin;
  auto window_text = env_text(kUnanchoredUntilVar);
  auto configured = parse_unanchored_until_height(env_view(window_text));
  if (!configured) {
    return base::fail(ChainRosterError{ChainRosterError::Kind::Window, configured.error()});
  }
  // An unset variable is not yet the answer: the empty value goes on together with the genesis,
  // and the resolver's result is what the config keeps. The genesis must therefore be read first.
  auto window = messenger_registration::roster::resolve_unanchored_window(
      config.genesis, *configured, kUnanchoredUntilVar);
  if (!window) return base::fail(ChainRosterError{ChainRosterError::Kind::Window, window.error()});
  config.unanchored_until = *window;
  config.chain_id = env_nonempty(kChainIdVar).value_or(std::string(kDefaultChainId));
  return std::optional<ChainRosterConfig>(std::move(config));
}

base::Result<messenger_gateway_client::GatewayClient, GatewayError> gateway_client(
    std::string_view url, const std::optional<RelayTlsPin>& pin) {
  auto transport = messenger_relay_client::TransportConfig::direct();
  transport.timeout_secs = kGatewayTimeoutSecs;
  transport.max_body_bytes = kGatewayMaxBodyBytes;
  // with_tls_pin returns a config, so its result has to be assigned back. Without a pin the
  // transport goes to for_gateway as it is, and that call decides whether the URL is acceptable.
  if (pin) transport = transport.with_tls_pin(*pin);
  return messenger_gateway_client::GatewayClient::for_gateway(url, transport, std::nullopt);
}

base::Result<messenger_gateway_client::GatewayClient, GatewayError> bound_gateway_client(
    const ChainRosterConfig& config) {
  auto client = TRY(gateway_client(config.gateway_url, config.pin));
  client.with_chain(config.chain_id, config.genesis);
  // An id no label table knows would refuse every gateway; the genesis in every roster leaf
  // still ties the answers to this chain.
  if (messenger_registration::network_label::parse_network_label(config.chain_id)) {
    client.expect_network(config.chain_id);
  }
  return client;
}

base::Result<messenger_gateway_client::GatewayClient, GatewayError> roster_gateway_client(
    const ChainRosterConfig& config) {
  auto client = TRY(bound_gateway_client(config));
  auto roster = membership::last_verified_roster();
  // Uses the member count of the last verified roster, or 25000 while there is none. The cap is
  // computed at each call, so a client built earlier keeps the cap for the roster known at that
  // time.
  const uint64_t members = roster ? roster->members.size() : kUnknownRosterMembers;
  client.with_body_cap(messenger_gateway_client::roster_body_cap(client.max_body_bytes(), members));
  return client;
}

std::string door_refusal(std::string_view url, const GatewayError& error) {
  std::string head = std::string(kGatewayUrlVar) + "=" + base::debug_quoted(url);
  // The two refusals an operator can cure through the URL or the pin variable get their own
  // explanation; other kinds fall back to the error's debug text.
  switch (error.kind()) {
    case GatewayError::Kind::InsecureTransport:
      return head +
             " клиент шлюза не принимает (InsecureTransport): открытый http:// допустим только к "
             "петле или .onion, а пин (" +
             kGatewaySpkiVar + ") — только с https://";
    case GatewayError::Kind::SpkiPinMissing:
      return head + " — шлюз вне петли и вне .onion, а " + kGatewaySpkiVar +
             " не задан (SpkiPinMissing): реле ходит к шлюзу только по пину его TLS-ключа — "
             "sha256 DER SPKI, 64 hex, запись роли gateway в /etc/tavrin/gateway/fleet";
    default:
      return head + " клиент шлюза не принимает: " + messenger_gateway_client::debug(error);
  }
}

base::Result<std::optional<int64_t>, std::string> parse_unanchored_until_height(
    std::optional<std::string_view> text) {
  if (!text || trim(*text).empty()) return std::optional<int64_t>();
  std::string_view value = trim(*text);
  std::string_view digits = value;
  // from_chars does not accept a leading '+', so it is removed here. front() relies on the blank
  // check above, which guarantees at least one character.
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t height = 0;
  // "+120" gives 120. A lone "+" leaves no digits and fails, "12a" stops before the end, "0" is
  // not positive, and a number beyond int64_t reports out of range; each of these is refused.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), height);
  // A '-' (also after a '+') reads as negative and is refused with the rest.
  if (error != std::errc() || end != digits.data() + digits.size() || height <= 0) {
    return base::fail(std::string(kUnanchoredUntilVar) + "=" + base::debug_quoted(value) +
                      " — не положительная высота; окно без якоря заявляется высотой или не "
                      "заявляется вовсе");
  }
  return std::optional<int64_t>(height);
}

base::Result<std::optional<uint64_t>, std::string> parse_legacy_from_height(
    std::optional<std::string_view> text) {
  // Only an absent or zero-length text counts as unset here. A text of spaces goes on to
  // parse_decimal as an empty string, unlike in parse_unanchored_until_height, where blank also
  // means unset.
  if (!text || text->empty()) return std::optional<uint64_t>();
  auto height = parse_decimal(trim(*text));
  if (!height) {
    return base::fail(std::string(kLegacyFromHeightVar) + "=" + std::string(*text) +
                      " — не высота (целое число)");
  }
  return std::optional<uint64_t>(*height);
}

base::Result<std::optional<uint64_t>, std::string> legacy_from_height_from_env() {
  auto text = env_text(kLegacyFromHeightVar);
  return parse_legacy_from_height(env_view(text));
}

std::chrono::seconds tip_refresh_interval() {
  auto text = env_text(kTipRefreshVar);
  auto secs = text ? parse_decimal(*text) : std::nullopt;
  // An unset, unreadable or zero value gives the default instead of an error. Larger values are
  // capped below at 9223372036 seconds, the most whole seconds that fit in 64-bit nanoseconds; the
  // cap comes before the signed cast, so a huge unsigned value cannot turn negative.
  if (!secs || *secs == 0) return kDefaultTipRefresh;
  // Beyond what a duration holds: as good as never.
  return std::chrono::seconds(int64_t(std::min<uint64_t>(*secs, INT64_MAX / 1000000000)));
}

}  // namespace messenger_relay_server::chain_roster
