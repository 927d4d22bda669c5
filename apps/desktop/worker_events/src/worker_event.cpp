/*
 * Flattens the messaging core's typed events into the one record the interface reads.
 * worker_event() visits the event's variant, and the matching lambda fills the fields that apply;
 * the others keep their defaults, so a failure is often just an ok that was never set. The same
 * field carries different things by kind: chat_id may hold a chat, a publication tag, a stake
 * action or the word "confirm". Nothing is kept between calls, and the one outside decision, the
 * code of a failed publication, comes from the function the caller passes in.
 */
#include "app_lib/worker_events/worker_event.h"

#include <algorithm>
#include <limits>

#include "base/overloaded.h"

namespace app_lib {

namespace events = messenger_app::face::events;
using messenger_app::face::ConfirmWait;

namespace {

// Saturates instead of wrapping: 2^40 becomes 4294967295, where a plain cast would give 0 and make
// a large count look like none.
uint32_t count_of(uint64_t count) {
  return uint32_t(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

// The tags that name what a publication was about; others stay out of the chat id.
bool shown_tag(std::string_view tag) {
  return tag == "unreadable-letter" || tag == "request-channel";
}

// Sets only code and wait, so it must run after the event has been assigned. A wait that was given
// up has no next try, hence retry_in_secs is 0.
void add_wait(WorkerEvent& out, const ConfirmWait& wait) {
  std::visit(base::Overloaded{[&](const ConfirmWait::AwaitingBlock& w) {
                                out.code = "awaiting-block";
                                out.wait = RegWait{w.txid, w.attempt, w.max_attempts,
                                                   w.retry_in_secs};
                              },
                              [&](const ConfirmWait::GaveUp& w) {
                                out.code = "confirm-gave-up";
                                out.wait = RegWait{w.txid, w.attempts, w.max_attempts, 0};
                              }},
             wait.stage);
}

}  // namespace

WorkerEvent worker_event(const messenger_app::face::Event& event,
                         const PublishFailureCode& publish_failure_code) {
  WorkerEvent out;
  // The visitor has no catch-all lambda, so a new kind of event does not compile until it is given
  // a mapping here.
  std::visit(
      base::Overloaded{
          [&](const events::SendStatus& e) {
            // ok is true whatever the status is; the status itself travels by name in detail.
            out = {.kind = "send",
                   .chat_id = e.chat_id,
                   .detail = std::string(messenger_app::messaging::name(e.status)),
                   .ok = true};
          },
          [&](const events::SendFailed& e) {
            // size and limit stay optional: a failure without them passes on empty values, not
            // zeros.
            out = {.kind = "send",
                   .chat_id = e.chat_id,
                   .detail = e.detail,
                   .code = std::string(messenger_app::face::failure_code_text(e.failure.code)),
                   .size = e.failure.size,
                   .limit = e.failure.limit};
          },
          [&](const events::SyncCount& e) {
            out = {.kind = "sync",
                   .chat_id = e.chat_id,
                   .detail = e.detail,
                   .count = count_of(e.count),
                   .ok = true};
          },
          [&](const events::SyncFailed& e) {
            out = {.kind = "sync", .chat_id = e.chat_id, .detail = e.detail};
          },
          [&](const events::CallSignal& e) {
            out = {.kind = "call", .chat_id = e.chat_id, .detail = e.payload, .ok = true};
          },
          [&](const events::RelayProbe& e) {
            out = {.kind = "relay", .detail = e.detail, .ok = e.ok};
          },
          [&](const events::PublishResult& e) {
            // The code is asked for only on failure, so a successful publication has none even if
            // its detail contains the text of a refusal.
            out = {.kind = "publish",
                   .chat_id = shown_tag(e.tag) ? e.tag : std::string(),
                   .detail = e.detail,
                   .ok = e.ok,
                   .code = e.ok ? std::string() : publish_failure_code(e.detail)};
          },
          [&](const events::RegistrationStep& e) {
            out = {.kind = "reg", .detail = e.detail, .ok = e.ok};
          },
          [&](const events::RegistrationConfirm& e) {
            // The core's text is used only until confirmation; after that the height replaces it.
            out = {.kind = "reg",
                   .chat_id = "confirm",
                   .detail = e.confirmed
                                 ? "Зарегистрирован на высоте " + std::to_string(e.height)
                                 : e.text,
                   .ok = e.confirmed};
            // Must follow the assignment above, which replaces the whole event and would wipe code
            // and wait.
            if (e.wait) add_wait(out, *e.wait);
          },
          [&](const events::RegistrationLookup& e) {
            // A count of 1 with height 812 gives "Найдено: 1, подтв. @812"; without a height the
            // part from the comma on is left out.
            std::string detail = "Найдено: " + std::to_string(e.count);
            if (e.confirmed_height) detail += ", подтв. @" + std::to_string(*e.confirmed_height);
            out = {.kind = "reg", .detail = detail, .count = count_of(e.count), .ok = e.ok};
          },
          [&](const events::Balance& e) {
            // The amount goes out as decimal text, so it is not narrowed to the 32 bits of count.
            // On failure the error takes its place.
            out = {.kind = "balance",
                   .detail = e.ok ? std::to_string(e.atoms) : e.error,
                   .ok = e.ok};
          },
          [&](const events::RegistrationHistoryResult& e) {
            out = {.kind = "reg_history", .detail = e.detail, .count = e.count, .ok = e.ok};
          },
          [&](const events::PaymentHistoryResult& e) {
            out = {.kind = "pay_history", .detail = e.detail, .count = e.count, .ok = e.ok};
          },
          [&](const events::Relays& e) {
            out = {.kind = "relays", .detail = e.detail, .count = e.count, .ok = e.ok};
          },
          [&](const events::RelayStakeResult& e) {
            out = {.kind = "relay_stake",
                   .chat_id = e.action,
                   .detail = e.detail,
                   .ok = e.ok,
                   .code = e.code};
          },
          [&](const events::RowsArrived& e) {
            // Passes on how many rows came, not their ids.
            out = {.kind = "rows",
                   .chat_id = e.chat_id,
                   .count = count_of(e.message_ids.size()),
                   .ok = true};
          }},
      event.kind);
  return out;
}

}  // namespace app_lib
