// Appending lines to the message area.
#pragma once

class QString;
class QTextEdit;

// Appends `line` as a paragraph of its own, always as plain text: a file name such as
// "a<b>.jpg" must show as written, not as markup. Like QTextEdit::append, the view follows the
// new line when it was scrolled to the bottom.
void append_plain_line(QTextEdit* area, const QString& line);
