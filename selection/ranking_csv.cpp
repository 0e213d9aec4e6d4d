// Writing the ranking as CSV.
#include "selection/ranking_csv.h"

#include "files/native_name.h"
#include "selection/score_text.h"

#include <QRegularExpression>

const char* const ranking_csv_header_start = "rank,file_name,score";
const char* const ranking_csv_bytes_column = "file_name_bytes";

namespace {

// Whether `name` is text, with no byte that is not valid UTF-8 (those are shown as U+FFFD).
bool exact_in_utf8(const QString& name)
{
    return display_name(name) == name;
}

// A cell that a spreadsheet would evaluate: it begins with a formula sign, or with a tab or a
// carriage return, which some spreadsheets skip before looking for one. A plain number such as
// "-0.5" is read as a number, not a formula, and stays as it is.
bool reads_as_formula(const QString& text)
{
    static const QRegularExpression plain_number(QStringLiteral("^[-+]?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$"));
    if (text.isEmpty()) {
        return false;
    }
    const QChar first = text.front();
    const bool formula_sign = first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-') ||
                              first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
    return formula_sign && !plain_number.match(text).hasMatch();
}

} // namespace

QString csv_field(const QString& cell)
{
    QString text = reads_as_formula(cell) ? QLatin1Char('\'') + cell : cell;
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
    return ranking_csv(ranked, {}, {});
}

QByteArray ranking_csv(const RankedList& ranked, const QStringList& term_names,
                       const QHash<QString, QVector<double>>& terms)
{
    return ranking_csv(ranked, term_names, terms, {});
}

QByteArray ranking_csv(const RankedList& ranked, const QStringList& term_names,
                       const QHash<QString, QVector<double>>& terms, const QVector<int>& moments)
{
    const bool with_moments = !moments.isEmpty();
    // A name that is not valid UTF-8 cannot be written in the file_name column as it is; then a
    // last column gives every row's exact bytes, percent-encoded.
    bool undecodable = false;
    // A RAW + JPEG pair is one row, its RAW named in a column that only such folders get.
    bool paired = false;
    for (const ScoreEntry& entry : ranked) {
        undecodable = undecodable || !exact_in_utf8(entry.name);
        paired = paired || !entry.companions.isEmpty();
    }
    QString text = QString::fromLatin1(ranking_csv_header_start);
    for (const QString& name : term_names) {
        text += QLatin1Char(',') + csv_field(name);
    }
    if (with_moments) {
        text += QStringLiteral(",moment");
    }
    if (paired) {
        text += QStringLiteral(",paired_files");
    }
    if (undecodable) {
        text += QLatin1Char(',') + QLatin1String(ranking_csv_bytes_column);
    }
    text += QStringLiteral("\r\n");
    for (int i = 0; i < ranked.size(); ++i) {
        text += QString::number(i + 1) + QLatin1Char(',') + csv_field(display_name(ranked[i].name)) + QLatin1Char(',') +
                csv_field(score_text(ranked[i].score));
        const QVector<double> values = terms.value(ranked[i].name);
        for (int k = 0; k < term_names.size(); ++k) {
            text += QLatin1Char(',');
            if (k < values.size()) {
                // Six significant digits tell the terms apart; they are explanations, not keys.
                text += QString::number(values[k], 'g', 6);
            }
        }
        if (with_moments) {
            text += QLatin1Char(',');
            if (i < moments.size()) {
                text += QString::number(moments[i]);
            }
        }
        if (paired) {
            QStringList shown;
            for (const QString& companion : ranked[i].companions) {
                shown << display_name(companion);
            }
            text += QLatin1Char(',') + csv_field(shown.join(QLatin1Char(';')));
        }
        if (undecodable) {
            text += QLatin1Char(',') + QString::fromLatin1(native_bytes(ranked[i].name).toPercentEncoding());
        }
        text += QStringLiteral("\r\n");
    }
    return text.toUtf8();
}
