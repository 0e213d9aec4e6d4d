// Control characters escaped for a terminal.
#include "selection/terminal_text.h"

#include "files/native_name.h"

QString terminal_text(const QString& line)
{
    // Done before the escaping, so the loop below also checks whatever characters this conversion
    // puts in.
    const QString shown = display_name(line);
    QString text;
    text.reserve(shown.size());
    for (const QChar c : shown) {
        const ushort code = c.unicode();
        if (code < 0x20 || code == 0x7f) {
            text += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        } else if (code >= 0x80 && code <= 0x9f) {
            text += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        } else {
            // Both halves of a surrogate pair lie above 0x9f, so a character beyond U+FFFF is
            // copied intact in two turns.
            text += c;
        }
    }
    return text;
}
