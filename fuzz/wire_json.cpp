// Fuzz target: the strict wire JSON reader on records a relay reads from its clients. What
// reads must write out and read back to an equal record.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/prekeys.h"

namespace {

namespace proto = messenger_relay_protocol;

template <class T>
void read_and_round_trip(std::string_view text) {
  auto read = wire_json::from_json<T>(text);
  if (!read) return;
  auto again = wire_json::from_json<T>(wire_json::to_json(*read));
  if (!again || !(*again == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  read_and_round_trip<proto::EnqueueRequest>(text);
  read_and_round_trip<proto::CursorPollRequest>(text);
  read_and_round_trip<proto::AckRequest>(text);
  read_and_round_trip<std::vector<proto::Envelope>>(text);
  read_and_round_trip<proto::PublishPrekeysRequest>(text);
  return 0;
}
