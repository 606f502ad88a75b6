#pragma once

namespace platform {

// The processors this process may run on (its affinity, as `taskset` sets it), at least 1.
int UsableProcessors();

} // namespace platform
