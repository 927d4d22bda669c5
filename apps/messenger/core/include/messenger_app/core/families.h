// The core's own family of each kind, one source file each, which core_session.cpp gathers.
#pragma once

#include "messenger_app/core/profile_inside.h"
#include "messenger_app/core/relay_transport.h"
#include "messenger_app/face/session.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/runtime/mailbox_refresh.h"
#include "messenger_app/worker/messaging_worker.h"

namespace messenger_app::face {

Texts& core_texts();
Contacts& core_contacts();
Groups& core_groups();
Devices& core_devices();
Wallet& core_wallet();
Network& core_network();
Relays& core_relays();
// Relays::relay_route over `relays`' pins, onion endpoint and profile transport, so that a
// session whose relays answer those answers the route by the same rule.
RelayTarget relay_route_over(Relays& relays, Profile& profile,
                             const std::optional<OnionProxy>& onion_proxy);
// `network` when it names a relay, else `network` with the first relay of `mailbox`'s swarm as
// `relays` answers it; none when neither names one (Relays::reachable_route over a route).
std::optional<RelayTarget> reachable_over(Relays& relays, Profile& profile, RelayTarget network,
                                          std::string_view mailbox);
// Relays::own_route, own_jobs_routed and walk_transport over `relays`' routes and transports.
RelayTarget own_route_over(Relays& relays, Profile& profile,
                           const std::optional<OnionProxy>& onion_proxy);
bool own_jobs_routed_over(Relays& relays, Profile& profile,
                          const std::optional<OnionProxy>& onion_proxy);
std::optional<TransportConfig> walk_transport_over(Relays& relays, Profile& profile,
                                                   const std::optional<OnionProxy>& onion_proxy);
// The core's own Relays::request_transport, as the worker's jobs take it.
inline messenger_relay_client::TransportConfig requests_of(
    Profile& profile, const std::optional<OnionProxy>& onion_proxy) {
  return core_transport(core_relays().request_transport(profile, onion_proxy));
}
Profiles& core_profiles();
Rotation& core_rotation();
Registration& core_registration();
// A fresh network gate over the worker's own, which only the workers the core starts read.
std::shared_ptr<NetworkActivity> make_core_network_activity();
// A fresh shown session, with no identity and no proxy shown yet.
std::shared_ptr<ShownSession> make_core_shown_session();
// A worker started over the program's one refresh budget, which every worker the core starts
// joins so that the identities take turns.
std::unique_ptr<Worker> start_core_worker(WorkerStart start,
                                          std::shared_ptr<runtime::MailboxRefreshBudget> budget);
// The desktop's refresh and transport rule over a profile, made into the worker's callbacks over
// its own store (none given, none made).
runtime::RefreshCallback refresh_on_worker(ProfileRefresh refresh);
runtime::TransportPolicy transport_on_worker(ProfileTransportPolicy policy);
// The core's messaging worker under a handle. A Worker handed to the core's families is always
// one the core's session started (start_core_worker): the desktop holds no other in the
// program, and a test's session that hands out workers of its own keeps its own families for
// them.
runtime::MessagingWorker& core_worker(Worker& worker);
// A staged file as the worker's job takes it: the core's own handle of the same path, which
// wipes it by the staging's rule as the face's did.
runtime::OutgoingFile core_file(OutgoingFile file);
// The wait for the worker's reply to a changed key's acceptance over its reply channel.
std::unique_ptr<TrustWait> trust_wait(runtime::Receiver<TrustReply> reply);
// What a wipe erases, as the worker's data wipe takes it (worker.cpp).
runtime::WipeChoice core_wipe_choice(const WipeChoice& choice);
// And what it answered: a failure is the store's, its words the detail.
WipeReply face_wipe_reply(runtime::WipeReply reply);
FirstContact& core_first_contact();

// A chat row's state as the face hands it out: the same states under the same names.
static_assert(kChatStatusNames == messaging::kChatStatusNames);
inline ChatStatus face_status(messaging::ChatStatus status) {
  return static_cast<ChatStatus>(status);
}

// What one of the core's own functions answered, its failure made the face's Error by
// `error_of`: a family's operation that hands on such an answer.
template <class T, class E, class ErrorOf>
base::Result<T, Error> with_face_error(base::Result<T, E> done, ErrorOf&& error_of) {
  if (!done) return base::fail(error_of(std::move(done).error()));
  if constexpr (std::is_void_v<T>)
    return base::ok();
  else
    return std::move(done).value();
}

}  // namespace messenger_app::face
