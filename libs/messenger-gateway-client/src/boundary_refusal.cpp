/*
 * Turns a gateway's refusal to give an epoch boundary roster into one of three kinds, and that
 * kind into Russian text for a person. refusal_from_status sorts by the HTTP status together with
 * the reason code in the JSON body; display then words the result, naming the route unless the
 * boundary simply does not exist yet.
 */
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "messenger_gateway_client/roster_boundary.h"

namespace messenger_gateway_client::roster_boundary {

std::string display(const BoundaryRefusal& refusal) {
  switch (refusal.kind) {
    case BoundaryRefusal::Kind::NotYet:
      return "границы эпохи на этой цепи ещё нет (" + refusal.text + ")";
    case BoundaryRefusal::Kind::RouteUnsupported:
      return "шлюз не отдаёт ростер границы (" + refusal.text +
             "): шлюз или его узел старше маршрута " + std::string(kBoundaryRoute);
    case BoundaryRefusal::Kind::Failed:
      break;
  }
  return std::string(kBoundaryRoute) + ": " + refusal.text;
}

BoundaryRefusal refusal_from_status(uint16_t status, base::ByteView body) {
  using Kind = BoundaryRefusal::Kind;
  // A body that does not parse leaves the reason empty, so the status alone decides. The reason is
  // a view into raw, so it is copied into each returned refusal.
  const auto raw = wire_json::from_json<RawRefusal>(body);
  std::string_view reason = raw ? std::string_view(raw->message) : std::string_view();
  constexpr std::string_view kUnavailable = "GatewayUnavailable: ";
  // The prefix goes before the cut at the first colon, which would otherwise leave just
  // "GatewayUnavailable". "GatewayUnavailable: RosterInactive: epoch 7" ends as "RosterInactive";
  // text without a colon is kept whole.
  if (reason.starts_with(kUnavailable)) reason.remove_prefix(kUnavailable.size());
  reason = reason.substr(0, reason.find(':'));
  reason = base::trim(reason);

  const std::string code = "статус " + std::to_string(status);
  if (status == 404 && (reason == "RosterInactive" || reason == "RosterBoundaryNotYet")) {
    return {Kind::NotYet, std::string(reason)};
  }
  // Must stay below the NotYet test, which picks out the 404 answers that carry a known reason.
  if (status == 404 || status == 405) return {Kind::RouteUnsupported, code};
  if (status == 502 && reason == "RosterNodeUnsupported") {
    return {Kind::RouteUnsupported, std::to_string(status) + " " + std::string(reason)};
  }
  if (reason.empty()) return {Kind::Failed, code};
  return {Kind::Failed, code + ", " + std::string(reason)};
}

}  // namespace messenger_gateway_client::roster_boundary
