// How many processors this process may run on: its CPU affinity, which a pinned service or a
// container narrows, not the machine's count. Any thread.
#pragma once

namespace base {

// At least 1.
unsigned processors_available();

}  // namespace base
