// Lossless file names through surrogate escapes.
#include "files/native_name.h"

#include <QFile>

namespace {

// Carries the bytes of a file name through QString and back. name_from_native turns a byte that
// fits no UTF-8 sequence into escape_base plus its value, and native_bytes subtracts the base
// again. display_name loses the byte, so its result is no longer a name to open. The last two
// share one rule: a unit in the escape range counts as an escape unless a high surrogate stands
// before it.
constexpr char16_t escape_base = 0xDC00;

bool is_escaped_byte(char16_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the byte there starts none
// (overlong forms, surrogates and values past U+10FFFF are not well-formed).
int utf8_sequence_length(const QByteArray& bytes, int at)
{
    const auto byte = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    // Bounds for the second byte alone, where a bad form shows: E0 80 would start an overlong
    // form, ED A0 a surrogate.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (int i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

} // namespace

QString name_from_native(const QByteArray& bytes)
{
    QString usual = QFile::decodeName(bytes);
    if (QFile::encodeName(usual) == bytes) {
        return usual;
    }
    QString name;
    int at = 0;
    while (at < bytes.size()) {
        const int length = utf8_sequence_length(bytes, at);
        if (length == 0) {
            // Only one byte is skipped, so the rest gets its own chance: E2 82 61 becomes U+DCE2,
            // U+DC82, "a".
            name.append(QChar(escape_base + static_cast<unsigned char>(bytes[at])));
            ++at;
        } else {
            name.append(QString::fromUtf8(bytes.constData() + at, length));
            at += length;
        }
    }
    return name;
}

QByteArray native_bytes(const QString& path)
{
    bool escaped = false;
    for (const QChar c : path) {
        // Only a quick test: the low half of a real pair can set it too, and the loop below then
        // sorts it out.
        escaped = escaped || is_escaped_byte(c.unicode());
    }
    if (!escaped) {
        return QFile::encodeName(path);
    }
    QByteArray bytes;
    int run_start = 0;
    // Runs one step past the end to write the last stretch of text: "a", U+DCFF, "b" gives 61 FF
    // at i = 1 and 62 at i = 3.
    for (int i = 0; i <= path.size(); ++i) {
        // A low surrogate right after a high one is half of a real character, not an escape.
        const bool escape =
            i < path.size() && is_escaped_byte(path[i].unicode()) && (i == 0 || !QChar(path[i - 1]).isHighSurrogate());
        if (i == path.size() || escape) {
            bytes += path.mid(run_start, i - run_start).toUtf8();
            if (escape) {
                bytes += static_cast<char>(path[i].unicode() - escape_base);
            }
            run_start = i + 1;
        }
    }
    return bytes;
}

QString display_name(const QString& name)
{
    QString shown = name;
    for (int i = 0; i < shown.size(); ++i) {
        if (is_escaped_byte(QChar(shown[i]).unicode()) && (i == 0 || !QChar(shown[i - 1]).isHighSurrogate())) {
            shown[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return shown;
}
