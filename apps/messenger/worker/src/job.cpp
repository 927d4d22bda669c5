/*
 * Defines Job's defaulted move constructor and destructor out of line.
 */
#include "messenger_app/worker/job.h"

namespace messenger_app::runtime {

Job::Job(Job&& other) noexcept = default;
Job::~Job() = default;

}  // namespace messenger_app::runtime
