/*
 * Ends the process at once on Windows; elsewhere only hands the status back.
 */
#include "pool/process_end.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace pool {

int end_process(int status)
{
#ifdef _WIN32
    // TerminateProcess skips the C runtime's exit flush, losing buffered output.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    return status;
}

} // namespace pool
