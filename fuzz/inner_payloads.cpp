// Fuzz target: every reader of the bytes inside a sealed message (the padded and bound frame
// and the control payloads). What reads must write back to the same bytes where the format
// has one form, and a parsed descriptor must survive its own writer.
#include <cstdint>

#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/padded_frame.h"
#include "check.h"

namespace {

namespace m = messenger_app::messaging;

using fuzz_fixture::check;

void frame_readers(base::ByteView input) {
  auto plain = m::unpad_plain(input);
  if (!plain) {
    check(!m::bound_plain(input, input.subspan(0, std::min<size_t>(input.size(), 14))));
    return;
  }
  const size_t id_length = size_t(input[12]) << 8 | input[13];
  check(m::bound_plain(input, input.subspan(14, id_length)) == plain);
}

void payload_readers(base::ByteView input) {
  const base::Bytes whole(input.begin(), input.end());
  if (auto id = m::parse_ack(input)) check(m::ack_payload(*id) == whole);
  m::DeviceCopy copy = m::device_copy(input, "0a1b2c3d4e5f");
  if (copy.kind == m::DeviceCopy::Kind::ForThisDevice) {
    check(m::mark_for_device("0a1b2c3d4e5f", copy.payload) == whole);
  }
  if (copy.kind == m::DeviceCopy::Kind::NotACopy) check(copy.payload == whole);
  if (auto echo = m::parse_self_echo(input)) {
    check(m::self_echo_plaintext(echo->chat_id, echo->message_id, echo->body) == whole);
  }
  if (auto card = m::parse_contact_card(input)) check(!card->first.empty());
  if (auto root = m::parse_pair_root(input)) check(m::pair_root_payload(*root) == whole);
  if (auto descriptor = m::parse_attachment(input)) {
    check(m::parse_attachment(m::attachment_plaintext(*descriptor)) == descriptor);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ByteView input(data, size);
  frame_readers(input);
  payload_readers(input);
  return 0;
}
