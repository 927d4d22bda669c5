// The worker's events as the face hands them to the desktop: each kind worded once, here, as the
// page's event poll shows it. A pure function; any thread.
#pragma once

#include "messenger_app/face/events.h"
#include "messenger_app/worker/ui_event.h"

namespace messenger_app::face {

Event event_to_face(const runtime::UiEvent& event);

}  // namespace messenger_app::face
