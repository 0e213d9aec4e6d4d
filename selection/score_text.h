// How every message and row writes a score.
#pragma once

#include <QString>

// Rounds to the nearest multiple of 0.0001, judged on the exact binary value (an exact tie
// goes to the even digit), then writes the shortest decimal that reads back as that rounded
// double, with at least one digit after the point and never an exponent: 3 -> "3.0",
// 3.14159 -> "3.1416", 0.03125 -> "0.0312".
QString score_text(double score);
