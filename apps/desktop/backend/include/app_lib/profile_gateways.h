// The chain gateways a session command asks for the open profile: the targets its store names,
// in failover order, with the way the profile's requests go (Backend::request_transport) and the
// session's registration that asks them, and the note of the gateway that answered, so that the
// next command asks it first. Each takes the AppState lock for its read or write only; any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/face/registration.h"
#include "messenger_app/face/transport.h"

namespace app_lib {

class AppState;

struct ProfileGateways {
  std::vector<std::string> targets;  // none while the profile is locked
  messenger_app::face::TransportConfig transport;
  messenger_app::face::Registration* registration = nullptr;
};

// Read under one lock.
ProfileGateways profile_gateways(AppState& state);

// Notes `gateway` as the profile's answering gateway; nothing while the profile is locked.
void note_answering_gateway(AppState& state, std::string_view gateway);

}  // namespace app_lib
