// Writing the ranking as CSV.
#include "selection/ranking_csv.h"

#include "selection/score_text.h"

QString csv_field(const QString& text)
{
    const bool needs_quotes = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                              text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!needs_quotes) {
        return text;
    }
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray ranking_csv(const RankedList& ranked)
{
    QString text = QStringLiteral("rank,file_name,score\r\n");
    for (int i = 0; i < ranked.size(); ++i) {
        text += QString::number(i + 1) + QLatin1Char(',') + csv_field(ranked[i].name) + QLatin1Char(',') +
                csv_field(score_text(ranked[i].score)) + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}
