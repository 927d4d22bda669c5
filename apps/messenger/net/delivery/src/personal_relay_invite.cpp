/*
 * Keeps the enrollment on a personal relay, a base address and a token, as one JSON record in the
 * encrypted store and decides whether it has to be renewed. Reading sorts what is stored into
 * absent, unreadable, or a record whose members may each be missing, and the renewal checks branch
 * on that result. Recording also puts the token by itself under a second key, which the renewal
 * check reads when there is no record.
 */
#include "messenger_app/delivery/personal_relay_invite.h"

#include "base/utf8.h"
#include "json/codec.h"
#include "json/reader.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/pin_book.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {

// The stored form: both members, compact, in this order.
struct EnrollmentRecord {
  static constexpr std::string_view kJsonName = "PersonalRelayEnrollment";
  std::string relay_base;
  std::string token;

  template <class V>
  void fields(V& v) {
    v("relay_base", relay_base);
    v("token", token);
  }
};

// Returns nullopt when the text does not parse as one object, but a missing or non-text member
// just leaves its slot empty. So {"token":7} gives a record with both members empty, while a bare
// array gives nullopt. Members may come in any order, and unknown ones are skipped.
std::optional<PersonalRelayEnrollment> read_members(std::string_view text) {
  wire_json::Reader reader(text);
  if (!reader.begin_object().has_value()) return std::nullopt;
  PersonalRelayEnrollment out;
  for (;;) {
    std::string_view key;
    auto more = reader.next_member(key);
    if (!more.has_value()) return std::nullopt;
    if (!*more) break;
    std::optional<std::string>* slot = key == "relay_base" ? &out.relay_base
                                       : key == "token"    ? &out.token
                                                           : nullptr;
    if (slot && reader.peek() == wire_json::Token::String) {
      std::string value;
      if (!reader.read_string(value).has_value()) return std::nullopt;
      *slot = std::move(value);
    } else {
      if (slot) slot->reset();  // a later non-text member of the same name hides the text
      if (!reader.skip_value().has_value()) return std::nullopt;
    }
  }
  if (!reader.finish().has_value()) return std::nullopt;
  return out;
}

bool blank(std::string_view text) { return base::trim(text).empty(); }

}  // namespace

StoredEnrollment stored_personal_relay_enrollment(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::get_blob(db, kPersonalRelayEnrollmentKey);
  if (!stored) return EnrollmentAbsent{};
  std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
  if (auto members = read_members(text)) return *members;
  return EnrollmentUnreadable{};
}

Result<void> record_personal_relay_invite(messenger_store::EncryptedDb& db,
                                          std::string_view relay_base, std::string_view token) {
  EnrollmentRecord record{swarm_routing::normalise_base(relay_base),
                          std::string(base::trim(token))};
  // TRY leaves at the first failure, so the token can be written without the record. If no record
  // existed before, a non-empty token left this way makes the check below ask for a renewal.
  TRY(messenger_store::put_blob(db, kPersonalRelayInviteTokenKey, base::as_bytes(record.token)));
  TRY(messenger_store::put_blob(db, kPersonalRelayEnrollmentKey,
                                base::as_bytes(wire_json::to_json(record))));
  return base::ok();
}

bool personal_relay_invite_needs_renewal(messenger_store::EncryptedDb& db) {
  auto stored = stored_personal_relay_enrollment(db);
  if (std::holds_alternative<EnrollmentUnreadable>(stored)) return true;
  if (const auto* enrollment = std::get_if<PersonalRelayEnrollment>(&stored)) {
    // A record that parsed can still be unusable: a missing member, or one of nothing but
    // whitespace, needs renewal too.
    if (!enrollment->relay_base || blank(*enrollment->relay_base) || !enrollment->token)
      return true;
    return blank(*enrollment->token);
  }
  // Reached when no record is stored: a token on its own does not say which relay it belongs to.
  auto token = messenger_store::get_blob(db, kPersonalRelayInviteTokenKey);
  return token && !token->empty();
}

bool personal_relay_invite_needs_renewal_at(messenger_store::EncryptedDb& db,
                                            std::string_view relay_base) {
  if (!personal_relay_invite_needs_renewal(db)) return false;
  auto self_hosted = relay_bootstrap::self_host_relay(db);
  // Normalising both sides keeps a mere difference in spelling from hiding a match.
  return self_hosted &&
         swarm_routing::normalise_base(*self_hosted) == swarm_routing::normalise_base(relay_base);
}

}  // namespace messenger_app::messaging
