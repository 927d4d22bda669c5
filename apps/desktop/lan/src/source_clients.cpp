#include "app_lib/lan/source_clients.h"

#include <chrono>
#include <cstdio>

#include "app_lib/lan/ca_choice.h"
#include "app_lib/outbound_http/client_builder.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "messenger_app/face/first_contact.h"

namespace app_lib::lan {
namespace {

using namespace std::chrono_literals;
using RefusalKind = http::BodyRefusal::Kind;

constexpr uint64_t kPinnedRequestSecs = 10;

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = base::read_file(path, kMaxCaFileBytes);
  if (!bytes) return std::nullopt;
  return std::string(base::as_text(*bytes));
}

// The extra root of the registry client, when there is one to add.
std::optional<std::string> registry_ca_text(const LanConfig& record) {
  const std::string ca(base::trim(record.ca_path));
  if (!ca.empty()) {
    if (auto text = read_text(ca); text && http::is_pem_certificate(*text)) return text;
  }
  auto shipped = resolve_bundled_ca();
  std::optional<std::string> text = shipped ? read_text(shipped->string()) : std::nullopt;
  if (!ca.empty()) {
    if (text) {
      std::fprintf(stderr, "[lan] configured CA missing/unreadable (%s) → using bundled CA (%s)\n",
                   ca.c_str(), shipped->c_str());
    } else {
      std::fprintf(stderr,
                   "[lan] configured CA missing/unreadable (%s) and no bundled CA found → TLS "
                   "will fail closed (no cleartext)\n",
                   ca.c_str());
    }
  }
  return text;
}

base::Result<http::Client, std::string> source_http_client(const TransportConfig& transport,
                                                           std::optional<std::string> ca_text) {
  http::ClientOptions options = TRY(outbound_http::builder(transport));
  options.connect_timeout = 5s;
  options.request_timeout = 8s;
  // A root that does not read as a certificate is left out rather than failing the build.
  if (ca_text && http::is_pem_certificate(*ca_text)) options.tls.extra_root_pem = *ca_text;
  auto client = http::Client::create(std::move(options));
  if (!client) return base::fail(std::string(kClientUnavailable));
  return std::move(client).value();
}

}  // namespace

base::Result<http::Client, std::string> registry_http_client(const LanConfig& record,
                                                             const TransportConfig& transport) {
  return source_http_client(transport, registry_ca_text(record));
}

base::Result<http::Client, std::string> chain_http_client(const TransportConfig& transport) {
  return source_http_client(transport, std::nullopt);
}

std::optional<http::Client> source_client(messenger_app::face::FirstContact& gateways,
                                          const http::Client& shared, std::span<const BasePin> pins,
                                          std::string_view base, const TransportConfig& transport) {
  for (const auto& entry : pins) {
    if (entry.base != base) continue;
    TransportConfig pinned = transport;
    pinned.timeout_secs = kPinnedRequestSecs;
    auto client = gateways.pinned_http_client(entry.pin, pinned);
    if (!client) return std::nullopt;
    return std::move(client).value();
  }
  return shared;
}

std::string_view body_refusal_text(const http::BodyRefusal& refusal) {
  switch (refusal.kind) {
    case RefusalKind::LengthNotText:
      return "failed to convert header to a str";
    case RefusalKind::LengthEmpty:
      return "cannot parse integer from empty string";
    case RefusalKind::LengthBadDigit:
      return "invalid digit found in string";
    case RefusalKind::LengthTooLarge:
      return "number too large to fit in target type";
    case RefusalKind::OverCap:
      return kSourceBodyTooLarge;
    case RefusalKind::ReadFailed:
      return http::display(refusal.read_error);
    case RefusalKind::BadEncoding:
      return "the body's content coding does not decode";
  }
  return http::display(refusal.read_error);
}

base::Result<base::Bytes, std::string> read_capped_body(http::Response response, uint64_t cap) {
  auto body = http::read_body_under_cap(std::move(response), cap);
  if (!body) return base::fail(std::string(body_refusal_text(body.error())));
  return std::move(body).value();
}

}  // namespace app_lib::lan
