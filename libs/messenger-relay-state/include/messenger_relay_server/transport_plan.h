// TransportPlan: how the relay serves, decided once at start-up: plain HTTP, the operator's
// certificate, or a self-signed certificate on the stable transport key. A plain value owned
// by the start-up thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "messenger_relay_server/tls_identity.h"

namespace messenger_relay_server::tls_identity {

struct PlainPlan {};
struct OperatorCertificatePlan {
  std::string certificate_path;
  std::string key_path;
  base::Bytes certificate_der;  // the first certificate of the file
};
struct SelfSignedPlan {
  base::Bytes certificate_der;
  base::SecretBytes key_der;  // PKCS#8
};

class TransportPlan {
 public:
  using Variant = std::variant<PlainPlan, OperatorCertificatePlan, SelfSignedPlan>;
  explicit TransportPlan(Variant plan) : plan_(std::move(plan)) {}

  const Variant& get() const { return plan_; }
  // The text of the transport status line.
  std::string_view label() const;
  // The SPKI of the certificate the relay presents; empty for plain serving.
  base::Result<base::Bytes, TransportKeyError> presented_spki() const;

 private:
  Variant plan_;
};

// Plain when `tls` is false; the operator's certificate when both paths are given and not
// empty (its file is read here, the key file only when serving starts); otherwise self-signed
// on `key_pkcs8` for `names`.
base::Result<TransportPlan, TransportKeyError> resolve_transport_plan(
    bool tls, const std::optional<std::string>& certificate_path,
    const std::optional<std::string>& key_path, base::ByteView key_pkcs8,
    std::span<const std::string> names);

}  // namespace messenger_relay_server::tls_identity
