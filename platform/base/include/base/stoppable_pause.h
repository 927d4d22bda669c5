// A sleep that ends early when its stop token is raised, for background loops that wait
// between passes. Any thread.
#pragma once

#include <chrono>
#include <stop_token>

namespace base {

// Sleeps `pause` unless stopped first; whether the caller should go on (false once stopped).
bool pause_unless_stopped(std::chrono::milliseconds pause, std::stop_token stop);

}  // namespace base
