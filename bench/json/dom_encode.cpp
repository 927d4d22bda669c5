/*
 * Copies each record into an ordered DOM and dumps it as compact text, one object or one array.
 * The ordered type keeps keys in insertion order, so the assignments below set the field order.
 */
#include <nlohmann/json.hpp>

#include "dom_codec.h"

namespace dom_codec {
namespace {

using messenger_relay_protocol::Envelope;
using Dom = nlohmann::ordered_json;

Dom to_dom(const Envelope& e) {
  Dom header;
  header["protocol_version"] = e.header.protocol_version;
  header["suite_id"] = e.header.suite_id;
  header["envelope_id"] = e.header.envelope_id;
  header["recipient_mailbox"] = e.header.recipient_mailbox;
  header["nonce"] = e.header.nonce;
  header["size_bucket"] = e.header.size_bucket;
  header["ttl_secs"] = e.header.ttl_secs;
  Dom out;
  out["header"] = std::move(header);
  out["payload"] = Dom{{"sealed_blob", e.payload.sealed_blob}};
  return out;
}

}  // namespace

std::string to_text(const Envelope& envelope) { return to_dom(envelope).dump(); }

std::string to_text(const std::vector<Envelope>& envelopes) {
  // Starts as an array so that an empty list gives [] and not null.
  Dom array = Dom::array();
  for (const auto& e : envelopes) array.push_back(to_dom(e));
  return array.dump();
}

}  // namespace dom_codec
