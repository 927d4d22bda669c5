/*
 * Maps failure codes to their fixed texts and gives UiEvent its construction, copying and
 * comparison. An event holds one payload in its kind variant, chosen by the payload's exact type.
 * The constructor template is defined here, so the instantiations at the end decide which payload
 * types other sources can link against.
 */
#include "messenger_app/worker/ui_event.h"

#include <array>
#include <utility>

namespace messenger_app::runtime {

std::string_view failure_code_text(messaging::UiFailureCode code) {
  // The index is the enum's numeric value, so the order here must follow UiFailureCode: value 2
  // gives "relay-throttled". For a value of 11 or more, at() throws std::out_of_range. The
  // returned views point at string literals and so outlive the call.
  constexpr std::array<std::string_view, 11> kTexts = {"attachment-too-large",
                                                       "relay-out-of-capacity",
                                                       "relay-throttled",
                                                       "relay-unreachable",
                                                       "contact-not-trusted",
                                                       "route-unavailable",
                                                       "recipient-has-no-envelope-key",
                                                       "letter-queue-full",
                                                       "text-too-long",
                                                       "internal",
                                                       "device-unlinked"};
  return kTexts.at(size_t(code));
}

template <class Payload>
  requires ui_event_detail::kIsKind<Payload, UiEvent::Kind>
UiEvent::UiEvent(Payload payload) : kind(std::in_place_type<Payload>, std::move(payload)) {}

UiEvent::UiEvent(const UiEvent& other) = default;
UiEvent::UiEvent(UiEvent&& other) noexcept = default;
UiEvent& UiEvent::operator=(const UiEvent& other) = default;
UiEvent& UiEvent::operator=(UiEvent&& other) noexcept = default;
UiEvent::~UiEvent() = default;

bool UiEvent::operator==(const UiEvent& other) const { return kind == other.kind; }

// A new payload type needs its own line here; without it, code in another source that builds an
// event from it compiles but does not link.
template UiEvent::UiEvent(events::SendStatus);
template UiEvent::UiEvent(events::SendFailed);
template UiEvent::UiEvent(events::SyncCount);
template UiEvent::UiEvent(events::SyncFailed);
template UiEvent::UiEvent(events::CallSignal);
template UiEvent::UiEvent(events::RelayProbe);
template UiEvent::UiEvent(events::PublishResult);
template UiEvent::UiEvent(events::RegistrationStep);
template UiEvent::UiEvent(events::RegistrationConfirm);
template UiEvent::UiEvent(events::RegistrationLookup);
template UiEvent::UiEvent(events::Balance);
template UiEvent::UiEvent(events::RegistrationHistoryResult);
template UiEvent::UiEvent(events::PaymentHistoryResult);
template UiEvent::UiEvent(events::Relays);
template UiEvent::UiEvent(events::RelayStakeResult);
template UiEvent::UiEvent(events::RowsArrived);

}  // namespace messenger_app::runtime
