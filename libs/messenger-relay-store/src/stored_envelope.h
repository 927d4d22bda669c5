// The envelope as its row keeps it. Its id, mailbox and nonce have columns of their own, so the
// `envelope` column holds only the rest, in a compact form: a form byte, the protocol version
// and suite (u16), the size bucket and time to live (u32, all big-endian), then the sealed blob
// as it stands. A text that an older relay stored and the migration could not take apart into
// the row's columns (one in another form than the relay writes, one that does not read, one that
// names another id, mailbox or nonce than its row) is kept as it was, behind a form byte of its
// own, so that a poll answers it exactly as it did. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_relay_protocol/envelope.h"

namespace messenger_relay_store::detail {

// The columns a row keeps beside its stored form.
struct EnvelopeColumns {
  std::string_view envelope_id;
  std::string_view mailbox_id;
  base::ByteView nonce;
};

// The compact form of an envelope that its row's columns complete.
base::Bytes compact_form(const messenger_relay_protocol::Envelope& envelope);

// An older relay's stored text, kept as it is.
base::Bytes kept_text_form(std::string_view text);

// The stored form of an older relay's text: the compact form when the text is exactly what
// wire_json writes for an envelope with the row's id, mailbox and nonce, else the text kept.
base::Bytes form_of_stored_text(std::string_view text, const EnvelopeColumns& columns);

// The text of an older relay's kept text; nothing for a compact form.
std::optional<std::string_view> kept_text(base::ByteView stored);

// The stored envelope read back; nothing when the stored bytes do not read.
std::optional<messenger_relay_protocol::Envelope> stored_envelope(base::ByteView stored,
                                                                  const EnvelopeColumns& columns);

// The envelope's wire JSON, exactly as wire_json writes the record (a kept text in that form as
// it stands); nothing when the stored bytes do not read.
std::optional<std::string> wire_json_of(base::ByteView stored, const EnvelopeColumns& columns);

}  // namespace messenger_relay_store::detail
