/*
 * Handles an onion poll request at its last hop. parse_onion_terminal turns the peeled payload
 * into a typed request, and run_onion_terminal makes the one store call it asks for and seals the
 * reply with the secret of the peeled layer. Refusals by the store go back as plain error answers,
 * unsealed. sealed_reply also serves a relay in the middle of the path, which wraps its
 * successor's answer in its own layer.
 */
#include "messenger_relay_server/onion_routes.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/codec.h"
#include "json/reader.h"
#include "mail_route_frame.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/relay_error.h"

namespace messenger_relay_server {

namespace {

namespace proto = messenger_relay_protocol;
using http::server::Response;
using Terminal = proto::OnionTerminalRequest;

// A store call's answer at the last hop: its refusal as the relay's error answer, unsealed, or
// its reply plaintext sealed for the way back.
template <class T>
Response sealed_or_refused(const ReplySecret& secret, const base::Result<T, RelayError>& done,
                           auto&& plaintext) {
  if (!done) return err(done.error());
  // What plaintext returns lives until the end of this full expression, so the view into it stays
  // valid while sealed_reply runs.
  return sealed_reply(secret, base::as_bytes(std::string_view(plaintext(*done))));
}

// Whether the payload is a JSON object with a "kind" member; reading stops there.
bool has_kind_member(base::ByteView payload) {
  wire_json::Reader reader(base::as_text(payload));
  if (!reader.begin_object()) return false;
  std::string_view key;
  while (true) {
    // Malformed text and the end of the object both count as having no such member; the parser
    // that runs next decides on the payload.
    auto more = reader.next_member(key);
    if (!more || !*more) return false;
    if (key == Terminal::kTagKey) return true;
    if (!reader.skip_value()) return false;
  }
}

}  // namespace

// A payload with a "kind" member must parse as a Terminal before read_terminal_payload sees it, so
// a tagged request with bad fields is refused here and cannot be taken for an untagged one. A
// payload without the member goes straight to that reader.
std::optional<proto::TerminalPayload> parse_onion_terminal(base::ByteView payload) {
  if (has_kind_member(payload) && !wire_json::from_json<Terminal>(payload)) return std::nullopt;
  auto read = proto::read_terminal_payload(payload);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

// If sealing fails the answer is an empty 500, so the plaintext never goes out in its place.
// onion_poll checks the status of this answer before it counts a poll as forwarded.
Response sealed_reply(const ReplySecret& reply_secret, base::ByteView plaintext) {
  auto sealed = seal_reply(reply_secret, plaintext);
  if (!sealed) return Response::empty(500);
  return octet_stream(*sealed);
}

Response run_onion_terminal(SharedStore& shared, const ReplySecret& secret,
                      const proto::TerminalPayload& terminal) {
  // Both times are read before the lock is taken, so time spent waiting for the store does not
  // move them.
  const int64_t now = store_now(), arrival = arrival_now();
  // Only the store call runs under the lock. Serializing and sealing come after it is released, so
  // work must return its result by value and keep no reference into the store.
  auto locked = [&](auto&& work) { return shared.locked(work); };
  return std::visit(
      [&](const auto& request) -> Response {
        using R = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<R, Terminal::Poll>) {
          std::optional<std::string_view> cursor;
          // The cursor is only a view into terminal, which outlives the call because locked
          // returns the result before this branch goes on.
          if (terminal.poll_cursor) cursor = *terminal.poll_cursor;
          // Asks the store once and never waits, unlike the mailbox poll route; an empty page is
          // sealed and returned like any other.
          auto page = locked([&](RelayStore& store) {
            return store.poll_page_after(request.mailbox,
                                         poll_credential(request.owner_token, request.read_token),
                                         request.max, cursor, now);
          });
          return sealed_or_refused(secret, page, [](const auto& p) { return p.json; });
        } else if constexpr (std::is_same_v<R, Terminal::PrekeyBundle>) {
          auto fetched = locked([&](RelayStore& store) {
            return store.fetch_prekeys(request.mailbox, request.requester_id, now);
          });
          return sealed_or_refused(secret, fetched,
                                   [](const auto& v) { return wire_json::to_json(v); });
        } else if constexpr (std::is_same_v<R, Terminal::Invite>) {
          auto invite =
              locked([&](RelayStore& store) { return store.get_invite(request.invite_id, now); });
          // Two levels are checked: the outer one is a failed store call, the inner one an invite
          // that is not there, answered as NotFound. The blob found is sealed as it stands,
          // without JSON around it.
          if (!invite) return err(invite.error());
          if (!*invite) return err(RelayError::NotFound);
          return sealed_reply(secret, **invite);
        } else if constexpr (std::is_same_v<R, Terminal::PublishPrekeys>) {
          auto published = locked([&](RelayStore& store) {
            return store.publish_prekeys(request.bundle, request.owner_token, arrival);
          });
          if (!published) return err(published.error());
          return sealed_reply(secret, base::as_bytes(wire_json::to_json(published_prekeys_body())));
        } else if constexpr (std::is_same_v<R, Terminal::PublishInvite>) {
          auto grant = locked([&](RelayStore& store) {
            return store.put_invite(request.invite_id, request.blob, request.ttl_secs,
                                    request.max_uses, arrival);
          });
          return sealed_or_refused(secret, grant, [](const auto& g) {
            return wire_json::to_json(
                proto::InvitePutResponse{true, int64_t(g.ttl_secs), int64_t(g.uses), g.expires_at});
          });
        } else {
          // This branch takes every alternative not named above. A new request type with no branch
          // of its own lands here, and compiles only if it has a mailbox, an owner_token and
          // envelope_ids, in which case it would be run as an acknowledgement.
          auto acked = locked([&](RelayStore& store) {
            return store.ack(request.mailbox, request.owner_token, request.envelope_ids, now);
          });
          return sealed_or_refused(secret, acked, [](uint32_t count) {
            return wire_json::to_json(proto::AckResponse{count});
          });
        }
      },
      terminal.request.value);
}

}  // namespace messenger_relay_server
