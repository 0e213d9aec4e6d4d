// Records what an Inference sends, in order, as short lines ("result <text> <score>",
// "percent <n>", "done"), so two passes can be compared as a whole.
#pragma once

#include "scoring/inference.h"

#include <QObject>
#include <QStringList>
#include <QVector>

struct SignalLog
{
    QStringList events;
    QStringList texts;
    QVector<double> scores;
    QVector<int> percents;
    int done = 0;

    // Direct connections: the log fills on the thread that runs the pass.
    void attach(Inference& inference, QObject* context)
    {
        QObject::connect(
            &inference, &Inference::result_signal, context,
            [this](const QString& text, double score) {
                events << QStringLiteral("result %1 %2").arg(text).arg(score, 0, 'g', 17);
                texts << text;
                scores << score;
            },
            Qt::DirectConnection);
        QObject::connect(
            &inference, &Inference::percent_signal, context,
            [this](int percent) {
                events << QStringLiteral("percent %1").arg(percent);
                percents << percent;
            },
            Qt::DirectConnection);
        QObject::connect(
            &inference, &Inference::done_signal, context,
            [this] {
                events << QStringLiteral("done");
                ++done;
            },
            Qt::DirectConnection);
    }
};
