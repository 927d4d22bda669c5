/*
 * Checks the mapping from core events to the interface's record by comparing whole WorkerEvent
 * values, and then the JSON that such a record becomes. The first test goes through the kinds of
 * event with their edge cases, the second through the names of send states and failure codes, and
 * the third fixes the order of keys and the form of empty fields. code_of() is handed to
 * worker_event() in the first two, so that the mapping is tested apart from the real rule for
 * publication codes.
 */
#include "app_lib/worker_events/worker_event.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace {

using namespace messenger_app::face;
using app_lib::RegWait;
using app_lib::WorkerEvent;
using messenger_app::messaging::ChatStatus;
using messenger_app::messaging::UiFailure;
using messenger_app::messaging::UiFailureCode;

// The key publication's rule, standing in: a code only for texts that carry the owner refusal.
std::string code_of(std::string_view detail) {
  // Looks for the phrase anywhere in the text, so it would also answer for a successful
  // publication; that lets a case below show that the mapping does not ask in that case.
  return detail.find("владельцем ящика") != std::string_view::npos ? "owner-refused" : "";
}

TEST(WorkerEventMapping, EveryKindAsTheInterfaceSeesIt) {
  // shown names only the fields that differ from the defaults. Since whole records are compared, a
  // field left out is also a check that the mapping did not set it: no ok in shown means ok must
  // be false.
  struct Case {
    Event event;
    WorkerEvent shown;
  };
  // Some inputs are chosen to mislead. A count of 2^40 must come out as UINT32_MAX. The tag
  // "bundle" must not reach chat_id, and its successful result must have no code although its text
  // matches the refusal. The text "ignored" must give way to the height 120, and "no gateway" must
  // vanish because the balance succeeded. AwaitingBlock lists its delay before its attempts, so
  // {60, 3, 20} must become attempt 3 of 20 with a retry in 60 seconds; a mapping by position
  // would mix them up.
  const Case cases[] = {
      {{events::SendStatus{"c1", "m1", ChatStatus::AcceptedByRelay}},
       {.kind = "send", .chat_id = "c1", .detail = "AcceptedByRelay", .ok = true}},
      {{events::SendFailed{UiFailure{UiFailureCode::TextTooLong, 20000, 16189}, "c1", "m1",
                           "TextTooLong { size: 20000, limit: 16189 }"}},
       {.kind = "send",
        .chat_id = "c1",
        .detail = "TextTooLong { size: 20000, limit: 16189 }",
        .code = "text-too-long",
        .size = 20000,
        .limit = 16189}},
      {{events::SendFailed{UiFailure{UiFailureCode::RelayUnreachable, {}, {}}, "c1", "m1", "d"}},
       {.kind = "send", .chat_id = "c1", .detail = "d", .code = "relay-unreachable"}},
      {{events::SyncCount{"all", 7}}, {.kind = "sync", .chat_id = "all", .count = 7, .ok = true}},
      {{events::SyncCount{"all", uint64_t{1} << 40}},
       {.kind = "sync", .chat_id = "all", .count = UINT32_MAX, .ok = true}},
      {{events::SyncCount{"groups", 2, "обслуживание групп не удалось: g1: Store"}},
       {.kind = "sync",
        .chat_id = "groups",
        .detail = "обслуживание групп не удалось: g1: Store",
        .count = 2,
        .ok = true}},
      {{events::RowsArrived{"c1", {"m1", "m2"}}},
       {.kind = "rows", .chat_id = "c1", .count = 2, .ok = true}},
      {{events::SyncFailed{"groups", "Store"}},
       {.kind = "sync", .chat_id = "groups", .detail = "Store"}},
      {{events::CallSignal{"c1", "{\"t\":1}"}},
       {.kind = "call", .chat_id = "c1", .detail = "{\"t\":1}", .ok = true}},
      {{events::RelayProbe{"rate limited", false}}, {.kind = "relay", .detail = "rate limited"}},
      {{events::PublishResult{"request-channel", "канал: реле не признаёт владельцем ящика.",
                              false}},
       {.kind = "publish",
        .chat_id = "request-channel",
        .detail = "канал: реле не признаёт владельцем ящика.",
        .code = "owner-refused"}},
      {{events::PublishResult{"bundle", "владельцем ящика", true}},
       {.kind = "publish", .detail = "владельцем ящика", .ok = true}},
      {{events::PublishResult{"unreadable-letter", "пришло письмо", true}},
       {.kind = "publish", .chat_id = "unreadable-letter", .detail = "пришло письмо", .ok = true}},
      {{events::RegistrationStep{"6a", "ab", "prepared", 1000, true, true}},
       {.kind = "reg", .detail = "prepared", .ok = true}},
      {{events::RegistrationConfirm{"ignored", std::nullopt, 120, false, true}},
       {.kind = "reg", .chat_id = "confirm", .detail = "Зарегистрирован на высоте 120", .ok = true}},
      {{events::RegistrationConfirm{
           "ждём", ConfirmWait{ConfirmWait::AwaitingBlock{"aa11", 60, 3, 20}}, 0, false, false}},
       {.kind = "reg",
        .chat_id = "confirm",
        .detail = "ждём",
        .code = "awaiting-block",
        .wait = RegWait{"aa11", 3, 20, 60}}},
      {{events::RegistrationConfirm{"сдались", ConfirmWait{ConfirmWait::GaveUp{"aa11", 20, 20}},
                                    0, false, false}},
       {.kind = "reg",
        .chat_id = "confirm",
        .detail = "сдались",
        .code = "confirm-gave-up",
        .wait = RegWait{"aa11", 20, 20, 0}}},
      {{events::RegistrationLookup{std::nullopt, "x", 2, true}},
       {.kind = "reg", .detail = "Найдено: 2", .count = 2, .ok = true}},
      {{events::RegistrationLookup{812, "x", 1, true}},
       {.kind = "reg", .detail = "Найдено: 1, подтв. @812", .count = 1, .ok = true}},
      {{events::Balance{"no gateway", 123456789, true}},
       {.kind = "balance", .detail = "123456789", .ok = true}},
      {{events::Balance{"gateway down", 0, false}}, {.kind = "balance", .detail = "gateway down"}},
      {{events::RegistrationHistoryResult{"[]", 0, true}},
       {.kind = "reg_history", .detail = "[]", .ok = true}},
      {{events::PaymentHistoryResult{"[{}]", 1, true}},
       {.kind = "pay_history", .detail = "[{}]", .count = 1, .ok = true}},
      {{events::Relays{"{}", 4, false}}, {.kind = "relays", .detail = "{}", .count = 4}},
      {{events::RelayStakeResult{"dereg", "nothing-to-dereg", "no active relay", false}},
       {.kind = "relay_stake",
        .chat_id = "dereg",
        .detail = "no active relay",
        .code = "nothing-to-dereg"}},
  };
  // The cases share nothing, and EXPECT lets the loop go on, so one run reports every mapping that
  // is off.
  for (const Case& c : cases) {
    WorkerEvent shown = app_lib::worker_event(c.event, code_of);
    // The variant's index is printed along with the result because several events share the kinds
    // "send", "sync" and "reg", and the shown kind alone would not tell which case failed.
    EXPECT_EQ(shown, c.shown) << "event kind " << c.event.kind.index() << " " << shown.kind << " "
                              << shown.detail;
  }
}

TEST(WorkerEventMapping, SendStatesAndFailureCodesByName) {
  // These names reach the interface as plain text in detail, so renaming one changes what the
  // interface receives. The table has to be extended by hand when a state is added; nothing here
  // notices a missing one.
  const std::pair<ChatStatus, const char*> states[] = {
      {ChatStatus::LocalDraft, "LocalDraft"}, {ChatStatus::Sending, "Sending"},
      {ChatStatus::AcceptedByRelay, "AcceptedByRelay"}, {ChatStatus::Degraded, "Degraded"},
      {ChatStatus::Fetched, "Fetched"}, {ChatStatus::Acked, "Acked"},
      {ChatStatus::Failed, "Failed"}, {ChatStatus::Expired, "Expired"},
      {ChatStatus::WaitingForNetwork, "WaitingForNetwork"}};
  for (const auto& [status, name] : states) {
    WorkerEvent shown = app_lib::worker_event({events::SendStatus{"c", "m", status}}, code_of);
    // ok is expected to be true for Failed and Expired as well: the event reports a state, and the
    // reader has to look at detail to learn which.
    EXPECT_EQ(shown, (WorkerEvent{.kind = "send", .chat_id = "c", .detail = name, .ok = true}));
  }
  struct Failure {
    UiFailureCode code;
    const char* text;
    // Optional, so that a failure without numbers is told apart from one with a size or limit of
    // zero.
    std::optional<uint64_t> size, limit;
  };
  // Only the two failures about size carry numbers, the measured size first and then the limit, as
  // in 20000 against 16189. The order matters, as both have the same type and a swap would still
  // compile.
  const Failure failures[] = {
      {UiFailureCode::AttachmentTooLarge, "attachment-too-large", 300, 200},
      {UiFailureCode::RelayOutOfCapacity, "relay-out-of-capacity", {}, {}},
      {UiFailureCode::RelayThrottled, "relay-throttled", {}, {}},
      {UiFailureCode::RelayUnreachable, "relay-unreachable", {}, {}},
      {UiFailureCode::ContactNotTrusted, "contact-not-trusted", {}, {}},
      {UiFailureCode::RouteUnavailable, "route-unavailable", {}, {}},
      {UiFailureCode::RecipientHasNoEnvelopeKey, "recipient-has-no-envelope-key", {}, {}},
      {UiFailureCode::LetterQueueFull, "letter-queue-full", {}, {}},
      {UiFailureCode::TextTooLong, "text-too-long", 20000, 16189},
      {UiFailureCode::Internal, "internal", {}, {}}};
  for (const Failure& f : failures) {
    WorkerEvent shown = app_lib::worker_event(
        {events::SendFailed{UiFailure{f.code, f.size, f.limit}, "c", "m", "why"}}, code_of);
    // The code comes from the failure and the detail from the event, so "why" must arrive
    // unchanged beside each code. ok is not named and must therefore be false.
    EXPECT_EQ(shown, (WorkerEvent{.kind = "send",
                                  .chat_id = "c",
                                  .detail = "why",
                                  .code = f.text,
                                  .size = f.size,
                                  .limit = f.limit}))
        << f.text;
  }
}

TEST(WorkerEventMapping, JsonKeysInTheirOrder) {
  // Compared as text, because parsing would hide a change in the order of keys. Fields never set
  // are still written: an empty string for detail and code, and null for size, limit and wait, so
  // a reader finds the same nine keys in each event.
  EXPECT_EQ(wire_json::to_json(WorkerEvent{.kind = "sync", .chat_id = "all", .count = 2, .ok = true}),
            R"({"kind":"sync","chat_id":"all","detail":"","count":2,"ok":true,"code":"",)"
            R"("size":null,"limit":null,"wait":null})");
  // The counterpart with a wait: it becomes a nested object with its own fixed order of keys, and
  // the zero delay is written as 0, not dropped. count and ok, not named here, show their defaults
  // of 0 and false.
  EXPECT_EQ(wire_json::to_json(WorkerEvent{.kind = "reg",
                                           .chat_id = "confirm",
                                           .code = "confirm-gave-up",
                                           .wait = RegWait{"aa11", 20, 20, 0}}),
            R"({"kind":"reg","chat_id":"confirm","detail":"","count":0,"ok":false,)"
            R"("code":"confirm-gave-up","size":null,"limit":null,)"
            R"("wait":{"txid":"aa11","attempt":20,"max_attempts":20,"retry_in_secs":0}})");
}

}  // namespace
