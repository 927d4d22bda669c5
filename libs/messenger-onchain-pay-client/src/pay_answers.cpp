/*
 * Parses the gateway's three answer bodies. Two go straight through their public field lists; the
 * server info passes through a private wire struct first, because its label may come under either
 * of two names and the parser must know which were present.
 */
#include "messenger_onchain_pay/client/pay_answers.h"

namespace messenger_onchain_pay::client {
namespace {

// A text-or-null member that also remembers whether its key was present, so that the two
// names of one member can refuse an answer carrying both.
struct Presence {
  // Set before the value is read, so a null counts as given: "network" as null beside a "chain_id"
  // text still refuses the answer.
  bool given = false;
  std::optional<std::string> text;
};

struct PresenceForm {
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r, Presence& out) {
    out.given = true;
    return wire_json::read(r, out.text);
  }
  static void write(wire_json::Writer& w, const Presence& value) { wire_json::write(w, value.text); }
};

struct ServerInfoWire {
  static constexpr std::string_view kJsonName = "PayServerInfo";

  Presence network;
  Presence chain_id;
  PayServerInfo info;

  template <class V>
  void fields(V& v) {
    v("network", network, wire_json::defaulted, PresenceForm{});
    v("chain_id", chain_id, wire_json::defaulted, PresenceForm{});
    v("best_height", info.best_height, wire_json::defaulted);
    v("chain_height", info.chain_height);
    v("sapling_sighash_activation_height", info.sapling_sighash_activation_height);
    v("sapling_sighash_network_id_activation_height",
      info.sapling_sighash_network_id_activation_height);
    v("sapling_sighash_network_id", info.sapling_sighash_network_id);
  }
};

}  // namespace

base::Result<PayServerInfo, wire_json::JsonError> parse_pay_server_info(base::ByteView body) {
  auto wire = TRY(wire_json::from_json<ServerInfoWire>(body));
  // To the codec these are two different members, so its own check for repeated names cannot catch
  // the pair.
  if (wire.network.given && wire.chain_id.given) {
    return base::fail(wire_json::JsonError{.kind = wire_json::JsonErrorKind::DuplicateField,
                                           .detail = "duplicate field `network`"});
  }
  PayServerInfo info = wire.info;
  // When neither name was given, chain_id's empty text is taken and the label stays absent. A
  // "network" given as null ends the same way.
  info.network = wire.network.given ? wire.network.text : wire.chain_id.text;
  return info;
}

base::Result<UtxosResp, wire_json::JsonError> parse_utxos_resp(base::ByteView body) {
  return wire_json::from_json<UtxosResp>(body);
}

base::Result<HistoryResp, wire_json::JsonError> parse_history_resp(base::ByteView body) {
  return wire_json::from_json<HistoryResp>(body);
}

}  // namespace messenger_onchain_pay::client
