/*
 * Decodes envelopes by building the whole DOM first and then copying each field out under a type
 * and range check. The helpers report failure by returning false, from_dom turns that into an
 * empty optional, and the two public functions pass it on, so a caller gets complete records or
 * nothing.
 */
#include <limits>
#include <nlohmann/json.hpp>

#include "dom_codec.h"
#include "dom_parse.h"

namespace dom_codec {
namespace {

using messenger_relay_protocol::Envelope;
using Dom = nlohmann::ordered_json;

// Text to DOM to record, with the strict codec's checks.
template <class T>
bool unsigned_to(const Dom& dom, const char* key, T& out) {
  auto it = dom.find(key);
  // Negative numbers, fractions such as 3.0 and quoted digits are not unsigned numbers to nlohmann
  // and are refused here.
  if (it == dom.end() || !it->is_number_unsigned()) return false;
  auto value = it->get<uint64_t>();
  // Checked before narrowing: for an 8-bit field 256 would otherwise wrap to 0.
  if (value > std::numeric_limits<T>::max()) return false;
  out = T(value);
  return true;
}

bool bytes_to(const Dom& dom, const char* key, base::Bytes& out) {
  auto it = dom.find(key);
  if (it == dom.end() || !it->is_array()) return false;
  out.clear();
  out.reserve(it->size());
  for (const auto& element : *it) {
    // A bad element leaves out partly filled, which does no harm because from_dom then drops the
    // whole envelope.
    if (!element.is_number_unsigned() || element.get<uint64_t>() > 255) return false;
    out.push_back(uint8_t(element.get<uint64_t>()));
  }
  return true;
}

bool string_to(const Dom& dom, const char* key, std::string& out) {
  auto it = dom.find(key);
  if (it == dom.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<Envelope> from_dom(const Dom& dom) {
  Envelope e;
  // On a value that is not an object find returns end(), so a number or an array ends as nothing.
  auto header = dom.find("header");
  auto payload = dom.find("payload");
  if (header == dom.end() || payload == dom.end()) return std::nullopt;
  auto& h = e.header;
  if (!unsigned_to(*header, "protocol_version", h.protocol_version) ||
      !unsigned_to(*header, "suite_id", h.suite_id) ||
      !string_to(*header, "envelope_id", h.envelope_id) ||
      !string_to(*header, "recipient_mailbox", h.recipient_mailbox) ||
      !bytes_to(*header, "nonce", h.nonce) || !unsigned_to(*header, "size_bucket", h.size_bucket) ||
      !unsigned_to(*header, "ttl_secs", h.ttl_secs) ||
      !bytes_to(*payload, "sealed_blob", e.payload.sealed_blob)) {
    return std::nullopt;
  }
  return e;
}

}  // namespace

std::optional<Envelope> envelope_from_text(const std::string& text) {
  auto dom = parse_dom(text);
  return dom ? from_dom(*dom) : std::nullopt;
}

std::optional<std::vector<Envelope>> envelopes_from_text(const std::string& text) {
  auto dom = parse_dom(text);
  if (!dom || !dom->is_array()) return std::nullopt;
  std::vector<Envelope> answer;
  for (const auto& element : *dom) {
    auto e = from_dom(element);
    // One bad envelope rejects the whole list, while an empty array gives an empty list.
    if (!e) return std::nullopt;
    answer.push_back(std::move(*e));
  }
  return answer;
}

}  // namespace dom_codec
