// A pause between network attempts that a stop request ends at once. Blocks the calling thread.
#pragma once

#include <chrono>
#include <stop_token>

namespace messenger_app::first_contact {

// Waits `pause` unless `stop` is raised first (or already); false when the stop came first.
bool pause_unless_stopped(std::chrono::milliseconds pause, std::stop_token stop);

}  // namespace messenger_app::first_contact
