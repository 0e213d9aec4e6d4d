// How every message, ranking row and CSV cell writes a score: one function, so the window, the
// batch tool and the CSV agree to the digit.
#pragma once

#include <QString>

// Four decimals, because the network's 32-bit output means nothing beyond them and more digits
// would set apart photos that score the same. The rounding is judged on the exact binary value
// (a true tie goes to the even digit) instead of on printed text, since printing first and
// rounding the text rounds twice and can move the last digit. The shortest decimal that reads
// back as the rounded double keeps "3.0" short and lets a reader of the CSV recover the very
// number shown; never an exponent, so a small score stays legible. 3 -> "3.0",
// 3.14159 -> "3.1416", 0.03125 -> "0.0312".
QString score_text(double score);
