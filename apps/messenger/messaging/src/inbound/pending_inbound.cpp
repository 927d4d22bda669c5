/*
 * Decides which decrypted payloads count as visible and applies that test to staged rows for a
 * backup. The payload is tried against each known control format, and whatever matches none is
 * visible.
 */
#include "messenger_app/messaging/inbound/pending_inbound.h"

#include <array>

#include "messenger_app/messaging/inner_payload.h"

namespace messenger_app::messaging::inbound {

namespace {

bool is_group_stem(base::ByteView plain) {
  // The explicit length 6 is needed because each stem begins with a NUL, at which a plain literal
  // would end.
  static constexpr std::array<std::string_view, 4> kStems = {
      std::string_view{"\0TGRPD", 6}, std::string_view{"\0TGRPK", 6},
      std::string_view{"\0TGRPR", 6}, std::string_view{"\0TGRPM", 6}};
  if (plain.size() <= 5) return false;
  for (std::string_view stem : kStems) {
    if (has_magic(plain, stem)) return true;
  }
  return false;
}

}  // namespace

bool visible(std::string_view contact_id, base::ByteView plain) {
  if (parse_ack(plain)) return false;
  // The same echo bytes from any other contact do not count as an echo and stay visible.
  if (contact_id == kSelfDevices && parse_self_echo(plain)) return false;
  if (parse_pair_root(plain)) return false;
  if (parse_contact_card(plain)) return false;
  if (is_group_stem(plain)) return false;
  return true;
}

Result<std::optional<std::string>> backup_contact(std::string_view envelope_id,
                                                  base::ByteView record_json) {
  auto record = wire_json::from_json<PendingInbound>(record_json);
  if (!record) return base::fail(MessagingError::Kind::Store);
  if (record->env.header.envelope_id != envelope_id) return base::fail(MessagingError::Kind::Store);
  // Success with an empty optional: the row is left out, unlike the errors around it.
  if (!record->bound_id) return std::optional<std::string>();
  if (*record->bound_id != envelope_id || !visible(record->contact, record->plain))
    return base::fail(MessagingError::Kind::Store);
  return std::optional<std::string>(std::move(record->contact));
}

}  // namespace messenger_app::messaging::inbound
