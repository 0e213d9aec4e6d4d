// Lines for a terminal. A file name may hold any byte but "/" and NUL: an escape sequence in a
// name would clear the screen or set the window title, and a line break would split one photo's
// line in two for a script that reads one photo per line.
#pragma once

#include <QString>

// `line` with every control character (C0, DEL, C1) shown as a backslash escape ("\x1b",
// "\u009b") and each undecodable byte of a name as "�", so that it prints as one line of plain
// text. The CSV keeps the names' exact bytes; this is only for showing them.
QString terminal_text(const QString& line);
