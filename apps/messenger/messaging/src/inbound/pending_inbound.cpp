#include "messenger_app/messaging/inbound/pending_inbound.h"

#include <array>

#include "base/utf8.h"

namespace messenger_app::messaging::inbound {

namespace {

bool has_magic(base::ByteView plain, std::string_view magic) {
  return plain.size() >= magic.size() && base::as_text(plain.first(magic.size())) == magic;
}

// A 16-bit length-prefixed UTF-8 text at `at`, advancing it.
bool take_lp_str(base::ByteView plain, size_t& at) {
  if (plain.size() - at < 2) return false;
  size_t n = size_t(plain[at]) << 8 | plain[at + 1];
  at += 2;
  if (plain.size() - at < n) return false;
  bool utf8 = base::valid_utf8(base::as_text(plain.subspan(at, n)));
  at += n;
  return utf8;
}

bool is_ack(base::ByteView plain) {
  if (!has_magic(plain, {"\0TACK01\0", 8}) || plain.size() < 10) return false;
  size_t at = 8;
  return take_lp_str(plain, at) && at == plain.size();
}

bool is_self_echo(base::ByteView plain) {
  if (!has_magic(plain, {"\0TSELF1\0", 8})) return false;
  size_t at = 8;
  return take_lp_str(plain, at) && take_lp_str(plain, at);
}

// The card's first text must be UTF-8 and not blank.
bool is_contact_card(base::ByteView plain) {
  if (!has_magic(plain, {"\0TCARD1\0", 8})) return false;
  std::string_view rest = base::as_text(plain.subspan(8));
  std::string_view first = rest.substr(0, rest.find('\0'));
  return base::valid_utf8(first) && !base::blank(first);
}

bool is_group_stem(base::ByteView plain) {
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
  if (is_ack(plain)) return false;
  if (contact_id == kSelfDevices && is_self_echo(plain)) return false;
  if (plain.size() == 40 && has_magic(plain, {"\0TPR001\0", 8})) return false;
  if (is_contact_card(plain)) return false;
  if (is_group_stem(plain)) return false;
  return true;
}

Result<std::optional<std::string>> backup_contact(std::string_view envelope_id,
                                                  base::ByteView record_json) {
  auto record = wire_json::from_json<PendingInbound>(record_json);
  if (!record) return base::fail(MessagingError::Kind::Store);
  if (record->env.header.envelope_id != envelope_id) return base::fail(MessagingError::Kind::Store);
  if (!record->bound_id) return std::optional<std::string>();
  if (*record->bound_id != envelope_id || !visible(record->contact, record->plain))
    return base::fail(MessagingError::Kind::Store);
  return std::optional<std::string>(std::move(record->contact));
}

}  // namespace messenger_app::messaging::inbound
