#pragma once

namespace pool {

// Ends the process with `status`, for main() to call once everything is written and closed.
// On Windows the DLLs' detach handlers are skipped: after transfers on several threads, one of them can
// wait forever at exit for a thread that process exit has already ended, and the process never goes
// away. Elsewhere it returns `status` for main() to return, and the process ends as usual.
int end_process(int status);

} // namespace pool
