// The score table and the ranked list that travel between the window and the workers.
//
// Plain values (implicitly shared, so a copy is cheap): the copy pass receives a snapshot of the
// table while the window's own goes on being emptied and refilled, and no thread ever touches
// another's. Arrival order is kept because equal scores rank in it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

struct ScoreEntry
{
    ScoreEntry() = default;
    ScoreEntry(QString entry_name, double entry_score) : name(std::move(entry_name)), score(entry_score) {}

    QString name; // file name inside the image folder, no directory part
    double score = 0.0;
    // What the network and the picture told beside the score, for the CSV and for grouping the
    // photos into moments; empty (or -1) when not known.
    QVector<double> terms;    // the values of the table's term_names(), in that order
    QByteArray look;          // the look of the whole picture (scoring's moment_look)
    qint64 capture_time = -1; // seconds since 1970 of the camera's clock, read as UTC
};

// File names with their scores, in the order the results arrived, each name once.
// Recording a name again replaces its score and keeps its place, like a dict.
class ScoreTable
{
public:
    void record(const QString& name, double score);
    // Records the entry with all it carries. Its terms are kept when they are named as the
    // first terms recorded were (a model replaced during a pass may name others).
    void record(const ScoreEntry& entry, const QStringList& entry_term_names);
    void clear()
    {
        entries_.clear();
        index_.clear();
        term_names_.clear();
    }
    bool isEmpty() const { return entries_.isEmpty(); }
    int size() const { return entries_.size(); }
    const QVector<ScoreEntry>& entries() const { return entries_; }
    // The names of the terms every entry's `terms` holds (the network's "term_..." blobs).
    const QStringList& term_names() const { return term_names_; }

private:
    QVector<ScoreEntry> entries_;
    QHash<QString, int> index_; // name -> position in entries_, so big folders stay linear
    QStringList term_names_;
};

// Whether a result of the scoring pass carries a score, and so is shown with it and recorded:
// a negative score marks a message-only result. The window, the batch tool and the result
// lines all ask this one function, so they cannot drift apart. Judged as "not below 0", so a
// NaN would be kept and ranked last rather than vanish (the scoring pass turns a NaN from the
// network into a message of its own, so none arrives today).
bool carries_score(double out);

// Entries highest score first, equal scores in table order (a NaN score ranks last).
using RankedList = QVector<ScoreEntry>;

// Stable ranking of a table.
RankedList rank_scores(const ScoreTable& table);

// Makes RankedList usable in queued signals; call once before connecting across threads.
void register_score_types();
// The same for the copy pass's values (CopyOutcome, Selection).
void register_copy_types();

Q_DECLARE_METATYPE(ScoreEntry)
Q_DECLARE_METATYPE(RankedList)
