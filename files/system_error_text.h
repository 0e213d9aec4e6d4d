// The operating system's error numbers in the interface's language, for the lines the user
// reads (a full disk is "设备上没有剩余空间", not the C library's English or "Unknown error").
#pragma once

#include <QString>

// The Chinese text of `errnum` (an errno value); an unlisted number keeps the system's own text
// with its number.
QString system_error_text(int errnum);
