// A program whose output went nowhere must not report success: a full disk or a closed pipe
// shows up only when stdout is flushed, so every program ends through finish_output.
#pragma once

namespace tool_cli {

// Flushes stdout. When anything written to it was lost, says so on stderr and returns
// `status`, or 1 when `status` was 0; otherwise returns `status` unchanged.
int finish_output(const char* program, int status);

} // namespace tool_cli
