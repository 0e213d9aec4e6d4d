// The one version number of the project, set in the top CMakeLists.txt.
#pragma once

namespace tool_cli {

// "1.2.3".
const char* version();

// Writes "<program> <version>" on stdout, the first line help2man and packagers look for.
void print_version(const char* program);

} // namespace tool_cli
