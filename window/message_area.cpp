// Appending lines to the message area.
#include "window/message_area.h"

#include <QScrollBar>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

// Inserts through a cursor of its own, so text selected in the area is not replaced.
void append_plain_line(QTextEdit* area, const QString& line)
{
    QScrollBar* bar = area->verticalScrollBar();
    // Read before inserting, which can raise the maximum.
    const bool at_bottom = bar->value() >= bar->maximum();

    QTextDocument* document = area->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block; another would leave a blank first line.
    if (!document->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertText(line);
    cursor.endEditBlock();

    if (at_bottom) {
        bar->setValue(bar->maximum());
    }
}
