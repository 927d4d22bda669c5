/*
 * Checks how a worker's event turns into the flat Event record the interface reads, and how that
 * record is written as JSON. The first test runs a table of runtime events through event_to_face
 * and compares whole records, so a field filled by mistake fails as surely as one left out. The
 * second goes through the send states and failure codes by name, where the mapping is a plain
 * one-to-one list. The last skips the conversion and pins the JSON text of two records built by
 * hand. No state is shared between the tests, and no worker or session is started.
 */
#include "event_records.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/publication/publish_failure.h"
#include "messenger_relay_client/relay_client_error.h"

namespace {

using namespace messenger_app::face;
namespace events = messenger_app::runtime::events;
using messenger_app::messaging::ChatStatus;
using messenger_app::messaging::MessagingError;
using messenger_app::messaging::UiFailure;
using messenger_app::messaging::UiFailureCode;
using messenger_app::runtime::ConfirmWait;
using messenger_app::runtime::UiEvent;

// A publication's failure as the key publication words a relay's owner refusal.
std::string owner_refusal(std::string_view prefix) {
  // The refusal's words come from the same function the publication uses, so these cases follow a
  // change of wording instead of holding a copy of it. The prefix stands for text put before those
  // words, which must not stop them from being recognised.
  return std::string(prefix) +
         messenger_app::messaging::publish_failure_words(
             MessagingError::relay(messenger_relay_client::RelayClientError::Kind::Unauthorized),
             false);
}

TEST(WorkerEventRecords, EveryKindAsTheInterfaceSeesIt) {
  // One row pairs a worker's event with the whole record expected for it. Fields a row doesn't
  // name keep the record's defaults: empty texts, a zero count, ok false, and no size, limit or
  // wait.
  struct Case {
    UiEvent event;
    Event shown;
  };
  // Several rows pin a choice, not a copy. A count of 1 << 40 doesn't fit 32 bits and is held at
  // UINT32_MAX. The owner's refusal gives the code "owner-refused" only when the result is not ok,
  // and the "bundle" publication leaves chat_id empty. AwaitingBlock lists its delay before the
  // attempts, so {60, 3, 20} becomes attempt 3 of 20 with a retry in 60 seconds, while GaveUp has
  // no delay and shows 0. A balance shows its amount when ok and the message otherwise.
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
       {.kind = "rows", .chat_id = "c1", .count = 2, .ok = true, .message_ids = {"m1", "m2"}}},
      {{events::SyncFailed{"groups", "Store"}},
       {.kind = "sync", .chat_id = "groups", .detail = "Store"}},
      {{events::CallSignal{"c1", "{\"t\":1}"}},
       {.kind = "call", .chat_id = "c1", .detail = "{\"t\":1}", .ok = true}},
      {{events::RelayProbe{"rate limited", false}}, {.kind = "relay", .detail = "rate limited"}},
      {{events::PublishResult{"request-channel", owner_refusal("канал: "), false}},
       {.kind = "publish",
        .chat_id = "request-channel",
        .detail = owner_refusal("канал: "),
        .code = "owner-refused"}},
      {{events::PublishResult{"bundle", owner_refusal(""), true}},
       {.kind = "publish", .detail = owner_refusal(""), .ok = true}},
      {{events::PublishResult{"bundle", "реле не ответило", false}},
       {.kind = "publish", .detail = "реле не ответило"}},
      {{events::PublishResult{"unreadable-letter", "пришло письмо", true}},
       {.kind = "publish", .chat_id = "unreadable-letter", .detail = "пришло письмо", .ok = true}},
      {{events::RegistrationStep{"6a", "ab", "prepared", 1000, true, true}},
       {.kind = "reg", .detail = "prepared", .ok = true}},
      {{events::RegistrationConfirm{"ignored", std::nullopt, 120, false, true}},
       {.kind = "reg",
        .chat_id = "confirm",
        .detail = "Зарегистрирован на высоте 120",
        .ok = true}},
      {{events::RegistrationConfirm{
           "ждём", ConfirmWait{ConfirmWait::AwaitingBlock{"aa11", 60, 3, 20}}, 0, false, false}},
       {.kind = "reg",
        .chat_id = "confirm",
        .detail = "ждём",
        .code = "awaiting-block",
        .wait = RegWait{"aa11", 3, 20, 60}}},
      {{events::RegistrationConfirm{"сдались", ConfirmWait{ConfirmWait::GaveUp{"aa11", 20, 20}}, 0,
                                    false, false}},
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
  // Rows are checked with EXPECT, so one wrong conversion doesn't hide the ones after it.
  for (const Case& c : cases) {
    Event shown = event_to_face(c.event);
    // Many rows share a kind such as "reg" or "publish", so the message adds the variant's index
    // and the detail to tell which row failed.
    EXPECT_EQ(shown, c.shown) << "event kind " << c.event.kind.index() << " " << shown.kind << " "
                              << shown.detail;
  }
}

TEST(WorkerEventRecords, SendStatesAndFailureCodesByName) {
  // The names are written out by hand because they reach the interface as text in detail: renaming
  // an enumerator must not change them unnoticed.
  const std::pair<ChatStatus, const char*> states[] = {
      {ChatStatus::LocalDraft, "LocalDraft"},
      {ChatStatus::Sending, "Sending"},
      {ChatStatus::AcceptedByRelay, "AcceptedByRelay"},
      {ChatStatus::Degraded, "Degraded"},
      {ChatStatus::Fetched, "Fetched"},
      {ChatStatus::Acked, "Acked"},
      {ChatStatus::Failed, "Failed"},
      {ChatStatus::Expired, "Expired"},
      {ChatStatus::WaitingForNetwork, "WaitingForNetwork"}};
  for (const auto& [status, name] : states) {
    Event shown = event_to_face({events::SendStatus{"c", "m", status}});
    // ok stays true even for Failed and Expired: the event reports a state, and the state itself
    // is only in detail. The parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(shown, (Event{.kind = "send", .chat_id = "c", .detail = name, .ok = true}));
  }
  struct Failure {
    UiFailureCode code;
    const char* text;
    // Optional, so that a failure without numbers is told apart from one whose size or limit is
    // zero.
    std::optional<uint64_t> size, limit;
  };
  // Only the two "too large" and "too long" rows carry numbers; the others expect size and limit
  // to stay empty.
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
      {UiFailureCode::Internal, "internal", {}, {}},
      {UiFailureCode::DeviceUnlinked, "device-unlinked", {}, {}}};
  for (const Failure& f : failures) {
    // The detail "why" is the same for every code, which shows that the code comes from the
    // enumerator and not from the words beside it.
    Event shown =
        event_to_face({events::SendFailed{UiFailure{f.code, f.size, f.limit}, "c", "m", "why"}});
    EXPECT_EQ(shown, (Event{.kind = "send",
                            .chat_id = "c",
                            .detail = "why",
                            .code = f.text,
                            .size = f.size,
                            .limit = f.limit}))
        << f.text;
  }
}

TEST(WorkerEventRecords, JsonKeysInTheirOrder) {
  // The text is compared exactly, so the order of the keys counts as well as their values. Unset
  // optionals are written as null, not left out, and no message_ids key is expected for a record
  // without any.
  EXPECT_EQ(wire_json::to_json(Event{.kind = "sync", .chat_id = "all", .count = 2, .ok = true}),
            R"({"kind":"sync","chat_id":"all","detail":"","count":2,"ok":true,"code":"",)"
            R"("size":null,"limit":null,"wait":null})");
  // A wait that is set becomes a nested object with named keys. The values 20, 20, 0 show the
  // order of RegWait's fields after the txid: attempt, max_attempts, retry_in_secs.
  EXPECT_EQ(wire_json::to_json(Event{.kind = "reg",
                                     .chat_id = "confirm",
                                     .code = "confirm-gave-up",
                                     .wait = RegWait{"aa11", 20, 20, 0}}),
            R"({"kind":"reg","chat_id":"confirm","detail":"","count":0,"ok":false,)"
            R"("code":"confirm-gave-up","size":null,"limit":null,)"
            R"("wait":{"txid":"aa11","attempt":20,"max_attempts":20,"retry_in_secs":0}})");
}

}  // namespace
