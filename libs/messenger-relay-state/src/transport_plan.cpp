/*
 * Decides how the relay presents itself on the wire: without TLS, with the operator's certificate,
 * or with a self-signed one made from the given key. The choice is made once and held as a
 * variant, from which the label and the presented SPKI are derived.
 */
#include "messenger_relay_server/transport_plan.h"

#include "base/overloaded.h"
#include "messenger_relay_server/read_file.h"

namespace messenger_relay_server::tls_identity {

namespace {

// An empty path counts as not set.
bool given(const std::optional<std::string>& path) { return path && !path->empty(); }

}  // namespace

std::string_view TransportPlan::label() const {
  return std::visit(
      base::Overloaded{
          [](const PlainPlan&) { return std::string_view("PLAIN (TLS выключен)"); },
          [](const OperatorCertificatePlan&) { return std::string_view("сертификат оператора"); },
          [](const SelfSignedPlan&) {
            return std::string_view("самоподписанный на стабильном ключе");
          },
      },
      plan_);
}

base::Result<base::Bytes, TransportKeyError> TransportPlan::presented_spki() const {
  if (const auto* operator_plan = std::get_if<OperatorCertificatePlan>(&plan_)) {
    return spki_from_certificate_der(operator_plan->certificate_der);
  }
  if (const auto* self_signed = std::get_if<SelfSignedPlan>(&plan_)) {
    return spki_from_certificate_der(self_signed->certificate_der);
  }
  // Without TLS there is no certificate, so the result is a success with no bytes, not an error.
  return base::Bytes{};
}

base::Result<TransportPlan, TransportKeyError> resolve_transport_plan(
    bool tls, const std::optional<std::string>& certificate_path,
    const std::optional<std::string>& key_path, base::ByteView key_pkcs8,
    std::span<const std::string> names) {
  if (!tls) return TransportPlan(PlainPlan{});
  // Both paths are needed; with one alone the self-signed plan is used. If both are given, an
  // unreadable or bad certificate is an error and does not fall back to it.
  if (given(certificate_path) && given(key_path)) {
    auto text = detail::read_file(*certificate_path);
    if (!text) {
      return base::fail(TransportKeyError{TransportKeyError::Kind::CertificateUnreadable,
                                          *certificate_path + ": " + text.error()});
    }
    base::Bytes der = TRY(certificate_der_from_pem(*text));
    return TransportPlan(OperatorCertificatePlan{*certificate_path, *key_path, std::move(der)});
  }
  SelfSignedCertificate made = TRY(self_signed_with_key(key_pkcs8, names));
  return TransportPlan(SelfSignedPlan{std::move(made.certificate_der), std::move(made.key_der)});
}

}  // namespace messenger_relay_server::tls_identity
