/*
 * Publishes the relay's signed descriptor to the registry over HTTP from one background thread,
 * again after each interval and with growing random waits after failures. spawn_announcer first
 * compares what would be announced with what the listener presents, then starts a loop over
 * Announcer::cycle. A cycle looks up the registry's copy and prepares a descriptor if none is
 * pending, posts it, and returns how long to wait. The pending descriptor and the failure count
 * carry over between cycles without a lock, so cycles must run one at a time; the store is reached
 * through its own lock.
 */
#include "messenger_relay_server/announcer.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <thread>

#include "base/stoppable_pause.h"
#include "base/utf8.h"
#include "core_crypto/random.h"
#include "json/codec.h"
#include "json/reader.h"
#include "messenger_registration/descriptor_lookup.h"
#include "messenger_relay_server/announce_seq.h"
#include "messenger_relay_server/console_lines.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/read_file.h"
#include "messenger_relay_server/response_body.h"

namespace messenger_relay_server::announce {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using RefusalKind = AnnounceRefusal::Kind;
namespace lookup = messenger_registration::descriptor_lookup;

constexpr std::string_view kUnknownRelay = "unknown relay";

using detail::note_line;
using detail::status_line;
using detail::warning_line;

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool success(int status) { return status >= 200 && status <= 299; }

// Visible ASCII and tabs only.
bool header_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
  });
}

// Matches case exactly; -1 also covers the empty name left when no format matched.
int month_index(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return int(i);
  }
  return -1;
}

// IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" and
// asctime "Sun Nov  6 08:49:37 1994", as HTTP allows them.
std::optional<int64_t> http_date_secs(std::string_view text) {
  // sscanf needs a terminating NUL, which a string_view does not promise.
  std::string value(text);
  char weekday[16] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  std::tm tm{};
  bool read = false;
  // %n is not counted in the return value, so 8 means that all fields were read. Comparing the
  // consumed length with the text's size rejects trailing characters, as in "GMT+1".
  if (std::sscanf(value.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %3s%n", weekday, &day, month, &year,
                  &hour, &minute, &second, zone, &used) == 8 &&
      size_t(used) == value.size()) {
    read = std::string_view(zone) == "GMT";
  } else if (std::sscanf(value.c_str(), "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d %3s%n", weekday, &day,
                         month, &year, &hour, &minute, &second, zone, &used) == 8 &&
             size_t(used) == value.size()) {
    read = std::string_view(zone) == "GMT";
    // Two-digit years below 70 fall in this century: 26 becomes 2026, while 94 becomes 1994.
    year += year < 70 ? 2000 : 1900;
  } else if (std::sscanf(value.c_str(), "%3s %3s %d %2d:%2d:%2d %4d%n", weekday, month, &day, &hour,
                         &minute, &second, &year, &used) == 7 &&
             size_t(used) == value.size()) {
    read = true;
  }
  int mon = month_index(month);
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (!read || mon < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the host's time zone.
  return int64_t(timegm(&tm));
}

// A 404 body that is exactly {"error":"unknown relay"}.
bool unknown_relay(base::ByteView body) {
  // The match is strict because this answer means "not registered yet" and lets a first descriptor
  // be prepared. A 404 from a proxy or a wrong path must stay an error, or the registry's sequence
  // number would be missed.
  wire_json::Reader r(base::as_text(body));
  std::string_view key;
  std::string value;
  if (!r.begin_object() || !r.next_member(key).value_or(false) || key != "error" ||
      !r.read_string(value) || value != kUnknownRelay) {
    return false;
  }
  // Three things must hold here: the reader succeeds, it reports no second member, and nothing is
  // left over after the object.
  auto more = r.next_member(key);
  return more.has_value() && !*more && r.finish().has_value();
}

std::string hex_prefix(base::ByteView bytes, size_t count) {
  return hex_lower(bytes.first(std::min(count, bytes.size())));
}

std::optional<uint32_t> known_tip() {
  uint64_t height = counters().tip_height.load();
  if (height > UINT32_MAX) return std::nullopt;
  // A height of 0 is ambiguous, so the tip_known flag decides whether it is a real tip or a
  // counter not set yet; a height above 0 is taken without the flag.
  if (counters().tip_known.load() == 0 && height == 0) return std::nullopt;
  return static_cast<uint32_t>(height);
}

AnnounceError rejected(int status, std::string body, std::optional<milliseconds> retry) {
  AnnounceError error{AnnounceError::Kind::Rejected};
  error.status = static_cast<uint16_t>(status);
  error.text = std::move(body);
  error.retry_after = retry;
  return error;
}

// The body of an answer: a read failure is Transport for a 2xx answer and Rejected otherwise.
AnnounceResult<base::Bytes> answer_body(http::Response response, uint64_t limit,
                                        std::optional<milliseconds> retry) {
  // Read before the response is moved into the body reader.
  int status = response.status();
  auto body = response_body::read_capped_body(std::move(response), limit);
  if (body) return std::move(body).value();
  if (success(status)) return base::fail(AnnounceError::transport(body.error()));
  return base::fail(rejected(status, body.error(), retry));
}

std::optional<milliseconds> retry_of(const http::Response& response) {
  auto values = response.header_values("retry-after");
  return retry_after_delay(values, std::chrono::system_clock::now());
}

}  // namespace

// Uses the announced and presented texts only for the kinds for which announce_gate fills them;
// TransportKeyAbsent carries just the announced key.
std::string display(const AnnounceRefusal& refusal) {
  switch (refusal.kind) {
    case RefusalKind::ListenerNotBound:
      return "объявление отложено: слушатель ещё не связан, объявлять нечего";
    case RefusalKind::ListenerWithoutIdentity:
      return "объявление отложено: слушатель не предъявляет relay_identity_v1";
    case RefusalKind::IdentityMismatch:
      return "объявление ОТКАЗАНО: объявляется " + refusal.announced + ", а слушатель предъявляет " +
             refusal.presented;
    case RefusalKind::TransportKeyAbsent:
      return "объявление ОТКАЗАНО: объявляется транспортный ключ " + refusal.announced +
             ", а слушатель не предъявляет НИКАКОГО (TAVRIN_RELAY_TLS=0 либо сертификат не "
             "прочитан). Клиент, приколовший этот ключ, не откроет соединение вовсе";
    case RefusalKind::TransportKeyMismatch:
      return "объявление ОТКАЗАНО: объявляется транспортный ключ " + refusal.announced +
             ", а слушатель предъявляет " + refusal.presented +
             ". Развёрнут не тот сертификат либо TAVRIN_RELAY_TLS_SPKI задан от другого";
  }
  return "AnnounceRefusal";
}

base::Result<base::Bytes, tls_identity::TransportKeyError> announced_transport_key(
    std::optional<std::string_view> declared, base::ByteView presented) {
  if (declared) {
    // A declaration that is blank after trimming counts as none and falls through to the presented
    // key. If that is empty too, the result is empty and no transport key is announced.
    auto trimmed = trim(*declared);
    if (!trimmed.empty()) return tls_identity::parse_declared_spki(trimmed);
  }
  return base::Bytes(presented.begin(), presented.end());
}

// Shows the first 8 bytes of the transport key, 16 hex digits, with its full length. An "unlisted"
// membership in any letter case adds a note that the data routes answer 503 while announcing goes
// on regardless.
std::string announce_boot_status(const AnnounceSettings& settings, std::string_view membership) {
  std::string key_part =
      settings.tls_spki.empty()
          ? "; tls_spki=<НЕ ОБЪЯВЛЕН> — клиент не может приколоть транспорт этого реле"
          : "; tls_spki=" + hex_prefix(settings.tls_spki, 8) + "… (" +
                std::to_string(settings.tls_spki.size()) + " байт)";
  std::string membership_part =
      base::ascii_lower(membership) == "unlisted"
          ? "; membership=" + std::string(membership) +
                " — маршруты ДАННЫХ закрыты (503), объявление от этого не зависит и идёт своим "
                "чередом"
          : "; membership=" + std::string(membership);
  if (!settings.registry_url) {
    return "relay announce OFF: TAVRIN_RELAY_REGISTRY_URL не задан. Это реле НЕ объявится в "
           "реестре, и клиенты его не найдут. Для самостоятельного реле это нормально; для реле "
           "стенда — нет." +
           membership_part + key_part;
  }
  return "relay announce ON: registry=" + *settings.registry_url +
         " label=" + (settings.label.empty() ? "<пусто>" : settings.label) +
         " https=" + (settings.public_https.empty() ? "<пусто>" : settings.public_https) +
         " onion=" + settings.public_onion.value_or("<нет>") + " каждые " +
         std::to_string(settings.interval_secs) + "с" + membership_part + key_part;
}

// The checks run in a fixed order and the first failure is returned: listener bound, identity
// present, identity equal, then the transport key. A refusal matters because clients would
// otherwise be pointed at keys the listener cannot prove.
std::optional<AnnounceRefusal> announce_gate(const BootState& boot, base::ByteView identity,
                                             base::ByteView announced_spki) {
  if (!boot.bound) return AnnounceRefusal{RefusalKind::ListenerNotBound};
  if (!boot.presented_identity) return AnnounceRefusal{RefusalKind::ListenerWithoutIdentity};
  if (!std::ranges::equal(*boot.presented_identity, identity)) {
    return AnnounceRefusal{RefusalKind::IdentityMismatch, hex_lower(identity),
                           hex_lower(*boot.presented_identity)};
  }
  // With no transport key announced there is nothing for a client to pin, so whatever the listener
  // presents passes.
  if (announced_spki.empty()) return std::nullopt;
  if (boot.presented_spki.empty()) {
    return AnnounceRefusal{RefusalKind::TransportKeyAbsent, hex_lower(announced_spki)};
  }
  if (!std::ranges::equal(boot.presented_spki, announced_spki)) {
    return AnnounceRefusal{RefusalKind::TransportKeyMismatch, hex_lower(announced_spki),
                           hex_lower(boot.presented_spki)};
  }
  return std::nullopt;
}

// A configured CA file that cannot be read or parsed fails the whole client instead of being
// skipped, so the operator sees the cause at start-up and not as a later connection error.
base::Result<http::Client, std::string> registry_client(const AnnounceSettings& settings) {
  http::ClientOptions options;
  options.request_timeout = milliseconds(15000);
  if (settings.ca_file) {
    auto pem = detail::read_file(*settings.ca_file);
    if (!pem) return base::fail("registry CA: " + pem.error());
    // Tested before the parse so that a file without a certificate gets its own message.
    if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      return base::fail(std::string("registry CA: no certificates"));
    }
    if (!http::is_pem_certificate(*pem)) {
      return base::fail(std::string("registry CA: the PEM certificate does not parse"));
    }
    options.tls.extra_root_pem = std::move(*pem);
  }
  auto client = http::Client::create(std::move(options));
  if (!client) return base::fail(std::string(http::display(client.error())));
  return std::move(client).value();
}

std::optional<milliseconds> retry_after_delay(std::span<const std::string_view> values,
                                              std::chrono::system_clock::time_point now) {
  // Only the first header value is considered; one with characters outside printable ASCII and tab
  // is ignored.
  if (values.empty() || !header_text(values.front())) return std::nullopt;
  auto value = trim(values.front());
  if (!value.empty() && std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    auto secs = parse_decimal(value);
    if (!secs) return std::nullopt;
    // The cap is applied before the multiplication, which therefore cannot overflow: "120" gives
    // 120000 ms and "900" gives 600000 ms.
    return milliseconds(std::min<uint64_t>(*secs, 600) * 1000);
  }
  auto date = http_date_secs(value);
  if (!date) return std::nullopt;
  auto until = std::chrono::system_clock::time_point(seconds(*date));
  // A date that is not in the future gives no delay, leaving the wait to the random part of
  // failure_wait.
  if (until <= now) return std::nullopt;
  auto delay = std::chrono::duration_cast<milliseconds>(until - now);
  return std::min(delay, kMaxWait);
}

// Picks a random wait between 0 and a cap that doubles with each failure, so that relays which
// failed together do not return together.
milliseconds failure_wait(uint32_t failures_before, uint64_t random,
                          std::optional<milliseconds> retry_after) {
  // The cap is 5000 ms after no earlier failure and 40000 ms after three. From seven on, 5000
  // shifted by 7 is 640000, which is cut to 600000; limiting the shift also keeps the count from
  // exceeding the width of the type.
  uint64_t cap = std::min<uint64_t>(5000ull << std::min<uint32_t>(failures_before, 7), 600000);
  // Scales the 64-bit random value to 0..cap through the upper half of a 128-bit product. With cap
  // 5000, a random value of 2^63 gives 2500 and the largest one gives 5000.
  auto jitter = static_cast<uint64_t>((unsigned __int128)random * (cap + 1) >> 64);
  milliseconds wait(jitter);
  // The registry's delay is added to the random part, so the relay does not return earlier than
  // asked unless kMaxWait cuts the sum.
  if (retry_after) wait += *retry_after;
  return std::min(wait, kMaxWait);
}

// base_ is built from the member settings_, as the parameter has been moved from by then.
// settings_ must therefore be declared before base_ in the class.
Announcer::Announcer(core_crypto::signatures::KeyPair key, AnnounceSettings settings,
                     StoreHandle store, http::Client client)
    : key_(std::move(key)),
      settings_(std::move(settings)),
      store_(std::move(store)),
      client_(std::move(client)),
      base_(without_trailing_slashes(settings_.registry_url.value_or(""))) {}

// An empty optional means that the registry has no usable copy, either because it does not know
// the relay or because its copy has a legacy version. All other failures are errors, so no
// sequence number is chosen without the registry's answer.
AnnounceResult<std::optional<SignedRelayDescriptor>> Announcer::registry_descriptor(
    std::stop_token stop) {
  // The same timestamp goes into the header and under the signature; reading the clock twice could
  // make them differ.
  uint64_t now = lookup::now_unix();
  http::Request request;
  request.url = base_ + "/v1/registry/descriptors/" + hex_lower(key_.public_key_bytes());
  request.headers = {{"x-tavrin-lookup-time", std::to_string(now)},
                     {"x-tavrin-lookup-signature", lookup::sign(key_, now)}};
  auto response = client_.send(std::move(request), std::move(stop));
  if (!response) {
    return base::fail(AnnounceError::transport(std::string(http::display(response.error()))));
  }
  int status = response->status();
  // Taken from the headers now, because answer_body consumes the response.
  auto retry = retry_of(*response);
  auto body = TRY(answer_body(std::move(*response), kLookupBodyLimit, retry));
  if (success(status)) return announce_seq::registry_descriptor_from_bytes(body, key_);
  if (status == 404 && unknown_relay(body)) return std::optional<SignedRelayDescriptor>();
  return base::fail(rejected(status, base::lossy_utf8(base::as_text(body)), retry));
}

AnnounceResult<void> Announcer::refresh(std::stop_token stop) {
  auto tip = known_tip();
  // The lookup finishes before the store is locked, so a slow registry does not block other users
  // of the store.
  auto registry = TRY(registry_descriptor(std::move(stop)));
  auto prepared = store_->locked([&](RelayStore& store) -> AnnounceResult<SignedRelayDescriptor> {
    auto saved = TRY(announce_seq::saved_descriptor(store, key_));
    // The later of the two validity heights becomes the floor: with saved 1000 and registry 1200,
    // a height derived from the tip is not allowed below 1200.
    uint32_t floor = std::max(saved ? saved->valid_until_height : 0,
                              registry ? registry->valid_until_height : 0);
    return announce_seq::prepare_descriptor(store, key_, settings_.at_tip(tip, floor), registry);
  });
  if (!prepared) return base::fail(std::move(prepared).error());
  // Set only after the descriptor is committed to the store; on an error prepared_ stays as it
  // was.
  prepared_ = std::move(prepared).value();
  return base::ok();
}

// Changes no state of its own, so the same descriptor can be posted again after a failure; cycle
// decides whether it is kept.
AnnounceResult<std::string> Announcer::announce_once(const SignedRelayDescriptor& descriptor,
                                                     std::stop_token stop) {
  http::Request request;
  request.method = "POST";
  request.url = base_ + "/v1/registry/self-register";
  request.headers = {{"content-type", "application/json"}};
  std::string body = "{\"descriptor\":" + wire_json::to_json(descriptor) + "}";
  request.body = base::Bytes(body.begin(), body.end());
  auto response = client_.send(std::move(request), std::move(stop));
  if (!response) {
    return base::fail(AnnounceError::transport(std::string(http::display(response.error()))));
  }
  int status = response->status();
  auto retry = retry_of(*response);
  auto answer = TRY(answer_body(std::move(*response), kAnnounceBodyLimit, retry));
  std::string text = base::lossy_utf8(base::as_text(answer));
  if (success(status)) return text;
  return base::fail(rejected(status, std::move(text), retry));
}

// Does one attempt and returns the wait without sleeping, which leaves the pause and the stop
// handling to the thread's loop.
Announcer::Cycle Announcer::cycle(std::stop_token stop) {
  Cycle out;
  // The inner function gives TRY a place to return to, so a failed lookup, a failed preparation
  // and a failed post share the failure path below.
  AnnounceResult<std::string> outcome = [&]() -> AnnounceResult<std::string> {
    // If refresh fails, prepared_ stays empty and the next cycle starts with the lookup again.
    if (!prepared_) TRY(refresh(stop));
    auto answer = announce_once(*prepared_, stop);
    // After a success, or a registry that holds a conflicting copy, the next cycle looks up
    // and prepares afresh; any other failure posts the same descriptor again.
    bool conflict = !answer && answer.error().kind == AnnounceError::Kind::Rejected &&
                    answer.error().status == 409;
    if (answer || conflict) prepared_.reset();
    return answer;
  }();
  if (outcome) {
    counters().announce_last_ok.store(lookup::now_unix());
    status_line("relay announced to registry: " + *outcome);
    failures_ = 0;
    out.accepted = true;
    out.body = std::move(*outcome);
    // An interval of 0 becomes one second, which keeps the loop from posting without a pause.
    out.wait = settings_.interval_secs == 0 ? seconds(1) : seconds(settings_.interval_secs);
    return out;
  }
  warning_line("relay announce failed (will retry): " + display(outcome.error()));
  // The wait uses the count before this failure, so the first one gets the smallest cap.
  uint32_t before = failures_;
  // Stops at the maximum, since a wrap to 0 would shrink the wait again.
  if (failures_ != UINT32_MAX) ++failures_;
  std::array<uint8_t, 8> random{};
  core_crypto::random::generate_random_bytes(random);
  uint64_t r = 0;
  for (uint8_t byte : random) r = (r << 8) | byte;
  // A registry's delay can only come with an answer, so other error kinds pass none.
  auto retry = outcome.error().kind == AnnounceError::Kind::Rejected ? outcome.error().retry_after
                                                                     : std::nullopt;
  out.wait = failure_wait(before, r, retry);
  // Moved last, after the message and the delay have been read from it.
  out.error = std::move(outcome).error();
  return out;
}

std::jthread spawn_announcer(core_crypto::signatures::KeyPair key, AnnounceSettings settings,
                             std::string_view membership, const BootState& boot,
                             StoreHandle store) {
  note_line(announce_boot_status(settings, membership));
  // The gate runs before the registry check, so a key mismatch is reported even on a relay that
  // has no registry configured.
  if (auto refusal = announce_gate(boot, key.public_key_bytes(), settings.tls_spki)) {
    warning_line("relay announce HELD BACK: " + display(*refusal));
    return {};
  }
  if (!settings.registry_url) return {};
  // A trial build whose result is discarded: settings without a reachable address are reported
  // once here instead of failing in each cycle.
  if (auto content = descriptor_content(key, settings); !content) {
    warning_line("relay announce DISABLED: " + display(content.error()));
    return {};
  }
  auto client = registry_client(settings);
  if (!client) {
    warning_line("relay announce DISABLED: http client: " + client.error());
    return {};
  }
  counters().announce_enabled.store(1);
  // The thread owns the Announcer through the pointer. The lambda is not mutable, so an Announcer
  // captured by value would be const and cycle() could not be called on it.
  return std::jthread([announcer = std::make_shared<Announcer>(std::move(key), std::move(settings),
                                                              std::move(store), std::move(*client))](
                          std::stop_token stop) {
    // The first announcement goes out at once and the pause follows it. The stop token is given to
    // the requests as well as the pause, so a stop can reach the loop in either.
    while (base::pause_unless_stopped(announcer->cycle(stop).wait, stop)) {
    }
  });
}

}  // namespace messenger_relay_server::announce
