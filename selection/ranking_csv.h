// The whole ranking as CSV (rank, file name, score text), for scripts that post-process a run.
#pragma once

#include "selection/score_table.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

// How the header line of every ranking CSV begins: a file that begins otherwise is not one.
extern const char* const ranking_csv_header_start;
// The last column, only when some file name is not valid UTF-8: each row's name as its exact
// bytes, percent-encoded (every byte but A-Z a-z 0-9 - . _ ~ as %XX), since the file_name column
// shows an undecodable byte as U+FFFD.
extern const char* const ranking_csv_bytes_column;

// UTF-8 text with a header line and one row per ranked entry, CRLF line ends and fields quoted
// where they hold a comma, a quote or a line break, as RFC 4180 asks.
QByteArray ranking_csv(const RankedList& ranked);
// The same with one more column per term name (the parts each score is made of); an entry
// without values for them leaves those fields empty.
QByteArray ranking_csv(const RankedList& ranked, const QStringList& term_names,
                       const QHash<QString, QVector<double>>& terms);

// The same with a column "moment" after the terms: the moment of each ranked entry (photo_selection.h),
// the same number for frames of one moment.
QByteArray ranking_csv(const RankedList& ranked, const QStringList& term_names,
                       const QHash<QString, QVector<double>>& terms, const QVector<int>& moments);

// One field, quoted and with inner quotes doubled when it needs it. A cell that a spreadsheet
// would run as a formula (beginning with "=", "+", "-", "@", a tab or a carriage return, and not
// a plain number) gets a leading apostrophe, the usual mark for "text, do not evaluate".
QString csv_field(const QString& cell);
