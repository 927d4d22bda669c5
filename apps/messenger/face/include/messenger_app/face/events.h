// The events a running worker reports to the desktop, as the face names them: one Event of a kind
// in events::, drained by the desktop's event poll; among them RowsArrived, the rows of a chat
// that a poll round wrote, beside the round's SyncCount. Plain values; built on the worker's
// thread, read on the polling thread.
#pragma once

#include "messenger_app/worker/ui_event.h"

namespace messenger_app::face {

using Event = runtime::UiEvent;
namespace events = runtime::events;
// Where a registration's confirmation waits, and the page's name of a send's failure code.
using runtime::ConfirmWait;
using runtime::failure_code_text;

}  // namespace messenger_app::face
