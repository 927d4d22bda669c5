/*
 * Flattens the worker's event variant into one Event record, with the kind string telling the
 * reader how to interpret the shared fields. The visit in event_to_face picks a handler by the
 * event's type, and that handler replaces the whole record. Fields it does not name keep Event's
 * defaults. A registration confirmation then takes a second step, in which add_confirm_wait lays
 * the retry state over the finished record.
 */
#include "event_records.h"

#include <algorithm>
#include <limits>

#include "base/overloaded.h"
#include "messenger_app/publication/publish_failure.h"

namespace messenger_app::face {
namespace {

namespace worker_events = runtime::events;

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a bare cast would give 0.
uint32_t event_count(uint64_t count) {
  return uint32_t(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

// The tags that name what a publication was about; others stay out of the chat id.
bool shown_publication_tag(std::string_view tag) {
  return tag == "unreadable-letter" || tag == "request-channel";
}

// Sets code and wait and leaves the other fields alone, so the caller must have filled the record
// first.
void add_confirm_wait(Event& out, const runtime::ConfirmWait& wait) {
  using runtime::ConfirmWait;
  std::visit(
      base::Overloaded{[&](const ConfirmWait::AwaitingBlock& w) {
                         out.code = "awaiting-block";
                         out.wait = RegWait{w.txid, w.attempt, w.max_attempts, w.retry_in_secs};
                       },
                       [&](const ConfirmWait::GaveUp& w) {
                         out.code = "confirm-gave-up";
                         // Giving up reports the attempts made in the slot of the current attempt,
                         // and 0 seconds because no retry follows.
                         out.wait = RegWait{w.txid, w.attempts, w.max_attempts, 0};
                       }},
      wait.stage);
}

}  // namespace

Event event_to_face(const runtime::UiEvent& event) {
  Event out;
  // There is no catch-all handler, so a new event type needs its own lambda here before this
  // compiles.
  std::visit(
      base::Overloaded{
          [&](const worker_events::SendStatus& e) {
            out = {.kind = "send",
                   .chat_id = e.chat_id,
                   .detail = std::string(messaging::name(e.status)),
                   .ok = true};
          },
          [&](const worker_events::SendFailed& e) {
            // ok is not set here, so a failed send carries Event's default for it; size and limit
            // come straight from the failure.
            out = {.kind = "send",
                   .chat_id = e.chat_id,
                   .detail = e.detail,
                   .code = std::string(runtime::failure_code_text(e.failure.code)),
                   .size = e.failure.size,
                   .limit = e.failure.limit};
          },
          [&](const worker_events::SyncCount& e) {
            out = {.kind = "sync",
                   .chat_id = e.chat_id,
                   .detail = e.detail,
                   .count = event_count(e.count),
                   .ok = true};
          },
          [&](const worker_events::SyncFailed& e) {
            out = {.kind = "sync", .chat_id = e.chat_id, .detail = e.detail};
          },
          [&](const worker_events::CallSignal& e) {
            out = {.kind = "call", .chat_id = e.chat_id, .detail = e.payload, .ok = true};
          },
          [&](const worker_events::RelayProbe& e) {
            out = {.kind = "relay", .detail = e.detail, .ok = e.ok};
          },
          [&](const worker_events::PublishResult& e) {
            // The failure code is derived from the detail text, so rewording that text can lose
            // the code. Text that maps to no code gives an empty one, as does success.
            out = {
                .kind = "publish",
                .chat_id = shown_publication_tag(e.tag) ? e.tag : std::string(),
                .detail = e.detail,
                .ok = e.ok,
                .code = e.ok ? std::string()
                             : std::string(messaging::publish_failure_code(e.detail).value_or(""))};
          },
          [&](const worker_events::RegistrationStep& e) {
            out = {.kind = "reg", .detail = e.detail, .ok = e.ok};
          },
          [&](const worker_events::RegistrationConfirm& e) {
            // chat_id holds a fixed marker here, not a chat, which sets this apart from the other
            // "reg" events.
            out = {.kind = "reg",
                   .chat_id = "confirm",
                   .detail = e.confirmed ? "Зарегистрирован на высоте " + std::to_string(e.height)
                                         : e.text,
                   .ok = e.confirmed};
            // Must follow the assignment above, which would otherwise wipe code and wait.
            if (e.wait) add_confirm_wait(out, *e.wait);
          },
          [&](const worker_events::RegistrationLookup& e) {
            // A count of 3 confirmed at height 1200 reads "Найдено: 3, подтв. @1200". The text
            // shows the full count, while the count field below is capped.
            std::string detail = "Найдено: " + std::to_string(e.count);
            if (e.confirmed_height) detail += ", подтв. @" + std::to_string(*e.confirmed_height);
            out = {.kind = "reg", .detail = detail, .count = event_count(e.count), .ok = e.ok};
          },
          [&](const worker_events::Balance& e) {
            // The amount travels as decimal text in detail, so the 32-bit cap on counts does not
            // touch it.
            out = {
                .kind = "balance", .detail = e.ok ? std::to_string(e.atoms) : e.error, .ok = e.ok};
          },
          [&](const worker_events::RegistrationHistoryResult& e) {
            out = {.kind = "reg_history", .detail = e.detail, .count = e.count, .ok = e.ok};
          },
          [&](const worker_events::PaymentHistoryResult& e) {
            out = {.kind = "pay_history", .detail = e.detail, .count = e.count, .ok = e.ok};
          },
          [&](const worker_events::Relays& e) {
            out = {.kind = "relays", .detail = e.detail, .count = e.count, .ok = e.ok};
          },
          [&](const worker_events::RelayStakeResult& e) {
            // chat_id carries the stake action here, not a chat.
            out = {.kind = "relay_stake",
                   .chat_id = e.action,
                   .detail = e.detail,
                   .ok = e.ok,
                   .code = e.code};
          },
          [&](const worker_events::RowsArrived& e) {
            out = {.kind = "rows",
                   .chat_id = e.chat_id,
                   .count = event_count(e.message_ids.size()),
                   .ok = true,
                   .message_ids = e.message_ids};
          }},
      event.kind);
  return out;
}

}  // namespace messenger_app::face
