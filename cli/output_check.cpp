// Checking that standard output took everything.
#include "cli/output_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace tool_cli {

int finish_output(const char* program, int status)
{
    // std::cout writes through stdout (the streams stay synchronised with stdio), so one flush
    // and one error flag cover both.
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout) && std::cout.good()) {
        return status;
    }
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                 error != 0 ? std::strerror(error) : "write error");
    return status != 0 ? status : 1;
}

} // namespace tool_cli
