// The developer's log: what the libraries said about a photo, which the user never sees in the
// message area. Off unless the environment variable TARNOVEL_DEBUG is set to anything but "0";
// then each entry is one line on stderr. Safe to call from any thread.
#pragma once

#include <QString>

namespace scoring {

bool debug_log_enabled();

// "tarnovel: {subject}: {text}" on stderr when the log is on.
void debug_log(const QString& subject, const QString& text);

} // namespace scoring
