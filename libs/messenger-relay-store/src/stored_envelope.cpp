#include "stored_envelope.h"

#include <algorithm>

#include "base/canonical.h"
#include "json/canonical.h"
#include "json/codec.h"

namespace messenger_relay_store::detail {

using messenger_relay_protocol::Envelope;

namespace {

// The first byte of a stored form.
constexpr uint8_t kCompactForm = 0x01;
constexpr uint8_t kKeptText = 0x00;

std::optional<Envelope> compact_envelope(base::ByteView form, const EnvelopeColumns& columns) {
  base::CanonicalReader reader(form);
  auto version = reader.u16();
  auto suite = reader.u16();
  auto bucket = reader.u32();
  auto ttl = reader.u32();
  if (!version || !suite || !bucket || !ttl) return std::nullopt;
  Envelope envelope;
  envelope.header.protocol_version = *version;
  envelope.header.suite_id = *suite;
  envelope.header.envelope_id = std::string(columns.envelope_id);
  envelope.header.recipient_mailbox = std::string(columns.mailbox_id);
  envelope.header.nonce.assign(columns.nonce.begin(), columns.nonce.end());
  envelope.header.size_bucket = *bucket;
  envelope.header.ttl_secs = *ttl;
  auto blob = reader.raw(reader.remaining());
  envelope.payload.sealed_blob.assign(blob->begin(), blob->end());
  return envelope;
}

}  // namespace

base::Bytes compact_form(const Envelope& envelope) {
  const auto& header = envelope.header;
  const auto& blob = envelope.payload.sealed_blob;
  base::CanonicalWriter writer;
  writer.u8(kCompactForm)
      .u16(header.protocol_version)
      .u16(header.suite_id)
      .u32(header.size_bucket)
      .u32(header.ttl_secs)
      .raw(blob);
  return writer.take();
}

base::Bytes kept_text_form(std::string_view text) {
  base::Bytes form;
  form.reserve(text.size() + 1);
  form.push_back(kKeptText);
  form.insert(form.end(), text.begin(), text.end());
  return form;
}

base::Bytes form_of_stored_text(std::string_view text, const EnvelopeColumns& columns) {
  auto envelope = wire_json::from_json<Envelope>(text);
  if (envelope && envelope->header.envelope_id == columns.envelope_id &&
      envelope->header.recipient_mailbox == columns.mailbox_id &&
      std::ranges::equal(envelope->header.nonce, columns.nonce) &&
      wire_json::to_json(*envelope) == text) {
    return compact_form(*envelope);
  }
  return kept_text_form(text);
}

std::optional<std::string_view> kept_text(base::ByteView stored) {
  if (stored.empty() || stored[0] != kKeptText) return std::nullopt;
  return base::as_text(stored.subspan(1));
}

std::optional<Envelope> stored_envelope(base::ByteView stored, const EnvelopeColumns& columns) {
  if (stored.empty()) return std::nullopt;
  base::ByteView rest = stored.subspan(1);
  if (stored[0] == kCompactForm) return compact_envelope(rest, columns);
  if (stored[0] != kKeptText) return std::nullopt;
  auto envelope = wire_json::from_json<Envelope>(base::as_text(rest));
  if (!envelope) return std::nullopt;
  return std::move(envelope).value();
}

std::optional<std::string> wire_json_of(base::ByteView stored, const EnvelopeColumns& columns) {
  // A kept text in the relay's own form goes out as it stands, as it always did.
  if (auto text = kept_text(stored); text && wire_json::is_canonical<Envelope>(*text)) {
    return std::string(*text);
  }
  auto envelope = stored_envelope(stored, columns);
  if (!envelope) return std::nullopt;
  return wire_json::to_json(*envelope);
}

}  // namespace messenger_relay_store::detail
