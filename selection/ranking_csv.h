// The whole ranking as CSV (rank, file name, score text), for scripts that post-process a run.
#pragma once

#include "selection/score_table.h"

#include <QByteArray>
#include <QString>

// UTF-8 text with a header line and one row per ranked entry, CRLF line ends and fields quoted
// where they hold a comma, a quote or a line break, as RFC 4180 asks.
QByteArray ranking_csv(const RankedList& ranked);

// One field, quoted and with inner quotes doubled when it needs it.
QString csv_field(const QString& text);
