// The version number comes from the build, so every program reports the same one.
#include "cli/version.h"

#include <cstdio>

namespace tool_cli {

const char* version()
{
    return TARNOVEL_VERSION;
}

void print_version(const char* program)
{
    std::printf("%s %s\n", program, version());
}

} // namespace tool_cli
