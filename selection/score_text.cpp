// Score text: decimal rounding judged on the exact binary value, then shortest round-trip digits.
#include "selection/score_text.h"

#include <QDir>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

using u128 = unsigned __int128;

// Nearest multiple of 1/10000 to a magnitude below 2^52, as a count of ten-thousandths; exact
// ties go to the even count. The magnitude is m * 2^e with an integer m of at most 53 bits, so m * 10000 fits in 67
// bits and the whole rounding is done on integers, free of any intermediate floating rounding.
u128 ten_thousandths(double magnitude)
{
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent); // magnitude = fraction * 2^exponent
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int shift = 53 - exponent; // magnitude = mantissa / 2^shift, shift >= 1 below 2^52
    const u128 scaled = static_cast<u128>(mantissa) * 10000u;
    if (shift >= 100) {
        return 0; // scaled < 2^67 lies below half of 2^shift
    }
    const u128 quotient = scaled >> shift;
    const u128 remainder = scaled - (quotient << shift);
    const u128 half = static_cast<u128>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (quotient & 1u) != 0)) {
        return quotient + 1;
    }
    return quotient;
}

std::string decimal_digits(u128 value)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10u)));
        value /= 10u;
    } while (value != 0);
    return digits;
}

// The double nearest to the magnitude rounded to four decimals.
double rounded_to_four_decimals(double magnitude)
{
    // From 2^52 on every double is an integer, so there is nothing to round (and this keeps
    // the integer arithmetic above within 128 bits).
    if (magnitude >= 4503599627370496.0) {
        return magnitude;
    }
    std::string text = decimal_digits(ten_thousandths(magnitude));
    if (text.size() < 5) {
        text.insert(0, 5 - text.size(), '0');
    }
    text.insert(text.size() - 4, 1, '.');
    // from_chars reads correctly rounded, so q / 10000 becomes its nearest double in one step.
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

QString score_text(double score)
{
    if (std::isnan(score)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(score)) {
        return score > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    }
    const double rounded = std::copysign(rounded_to_four_decimals(std::fabs(score)), score);
    // Fixed format without a precision gives the shortest digits that read back as the value.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
    if (!text.contains(QLatin1Char('.'))) {
        text += QLatin1String(".0");
    }
    return text;
}
