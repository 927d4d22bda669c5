// The move assignment of a job, compiled apart from its other special members: over 43 kinds it
// is the costliest of them (each kind's assignment, beside the destruction of whichever kind it
// replaces), and together they took one file over ten seconds of compilation.
#include "messenger_app/worker/job.h"

namespace messenger_app::runtime {

Job& Job::operator=(Job&& other) noexcept = default;

}  // namespace messenger_app::runtime
