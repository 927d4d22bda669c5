// What a messaging worker reports to the interface: 16 kinds of event, in their order, sent on
// the worker's event channel and drained by the event poll, and the names of a send's failure
// codes. Plain values; built on the worker thread, read on the polling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/messaging_error.h"

namespace messenger_app::runtime {

// Where an open registration confirmation stands: still waiting for a block, or given up.
struct ConfirmWait {
  struct AwaitingBlock {
    std::string txid;
    uint64_t retry_in_secs = 0;
    uint32_t attempt = 0;
    uint32_t max_attempts = 0;
    bool operator==(const AwaitingBlock&) const = default;
  };
  struct GaveUp {
    std::string txid;
    uint32_t attempts = 0;
    uint32_t max_attempts = 0;
    bool operator==(const GaveUp&) const = default;
  };
  std::variant<AwaitingBlock, GaveUp> stage;
  bool operator==(const ConfirmWait&) const = default;
};

// The name under which the interface receives a send's failure code: "attachment-too-large",
// "relay-out-of-capacity", … "internal", "device-unlinked".
std::string_view failure_code_text(messaging::UiFailureCode code);

namespace events {

struct SendStatus {  // 0
  std::string chat_id;
  std::string message_id;
  messaging::ChatStatus status;
  bool operator==(const SendStatus&) const = default;
};
struct SendFailed {  // 1
  messaging::UiFailure failure;
  std::string chat_id;
  std::string message_id;
  std::string detail;
  bool operator==(const SendFailed&) const = default;
};
struct SyncCount {  // 2
  std::string chat_id;  // or a scope word: "all", "groups", "multidevice", "mls"
  uint64_t count = 0;
  std::string detail;  // what failed while the sync went on without it; mostly empty
  bool operator==(const SyncCount&) const = default;
};
struct SyncFailed {  // 3
  std::string chat_id;  // or a scope word
  std::string detail;
  bool operator==(const SyncFailed&) const = default;
};
struct CallSignal {  // 4
  std::string chat_id;
  std::string payload;
  bool operator==(const CallSignal&) const = default;
};
struct RelayProbe {  // 5
  std::string detail;
  bool ok = false;
  bool operator==(const RelayProbe&) const = default;
};
struct PublishResult {  // 6
  std::string tag;
  std::string detail;
  bool ok = false;
  bool operator==(const PublishResult&) const = default;
};
struct RegistrationStep {  // 7
  std::string op_return_hex;
  std::string expected_commitment_hex;
  std::string detail;
  uint64_t price_atoms = 0;
  bool not_default_compartment = false;
  bool ok = false;
  bool operator==(const RegistrationStep&) const = default;
};
struct RegistrationConfirm {  // 8
  std::string text;
  std::optional<ConfirmWait> wait;
  uint64_t height = 0;
  bool private_layer = false;
  bool confirmed = false;
  bool operator==(const RegistrationConfirm&) const = default;
};
struct RegistrationLookup {  // 9
  std::optional<uint64_t> confirmed_height;
  std::string text;
  uint64_t count = 0;
  bool ok = false;
  bool operator==(const RegistrationLookup&) const = default;
};
struct Balance {  // 10
  std::string error;
  uint64_t atoms = 0;
  bool ok = false;
  bool operator==(const Balance&) const = default;
};
struct RegistrationHistoryResult {  // 11
  std::string detail;
  uint32_t count = 0;
  bool ok = false;
  bool operator==(const RegistrationHistoryResult&) const = default;
};
struct PaymentHistoryResult {  // 12
  std::string detail;
  uint32_t count = 0;
  bool ok = false;
  bool operator==(const PaymentHistoryResult&) const = default;
};
struct Relays {  // 13
  std::string detail;
  uint32_t count = 0;
  bool ok = false;
  bool operator==(const Relays&) const = default;
};
struct RelayStakeResult {  // 14
  std::string action;  // "stake" or "dereg"
  std::string code;
  std::string detail;
  bool ok = false;
  bool operator==(const RelayStakeResult&) const = default;
};
// The message rows of one chat that a poll round took in or changed, beside the round's
// SyncCount: the interface shows them without reading the whole chat again.
struct RowsArrived {  // 15
  std::string chat_id;
  std::vector<std::string> message_ids;  // in the order the round wrote them
  bool operator==(const RowsArrived&) const = default;
};

}  // namespace events

namespace ui_event_detail {
template <class T, class V>
inline constexpr bool kIsKind = false;
template <class T, class... Kinds>
inline constexpr bool kIsKind<T, std::variant<Kinds...>> = (std::is_same_v<T, Kinds> || ...);
}  // namespace ui_event_detail

struct UiEvent {
  using Kind =
      std::variant<events::SendStatus, events::SendFailed, events::SyncCount, events::SyncFailed,
                   events::CallSignal, events::RelayProbe, events::PublishResult,
                   events::RegistrationStep, events::RegistrationConfirm,
                   events::RegistrationLookup, events::Balance, events::RegistrationHistoryResult,
                   events::PaymentHistoryResult, events::Relays, events::RelayStakeResult,
                   events::RowsArrived>;

  // An event of one kind. The constructors, copies, moves, the destructor and the comparison
  // are defined once, in ui_event.cpp, for every kind, rather than over all 16 kinds in each
  // file that reports or reads an event.
  template <class Payload>
    requires ui_event_detail::kIsKind<Payload, Kind>
  UiEvent(Payload payload);
  UiEvent(const UiEvent& other);
  UiEvent(UiEvent&& other) noexcept;
  UiEvent& operator=(const UiEvent& other);
  UiEvent& operator=(UiEvent&& other) noexcept;
  ~UiEvent();

  Kind kind;
  bool operator==(const UiEvent& other) const;
};

static_assert(std::variant_size_v<UiEvent::Kind> == 16);

}  // namespace messenger_app::runtime
