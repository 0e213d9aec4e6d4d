// The scoring pass done the literal way, as the comparison for the benchmark: one photo at a
// time, the detector and the network read from their files anew for every photo, the
// detector on the image library's default threads.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

struct LiteralResult
{
    QString text;
    double score = -1.0;
};

QVector<LiteralResult> run_literal_pass(const QString& dir_path, const QStringList& names, const QString& param_path,
                                        const QString& bin_path, const QString& cascade_path);
