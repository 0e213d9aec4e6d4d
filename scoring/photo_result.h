// What the scoring pass found for one folder entry, as a value: the photo's name, its score or
// the kind of problem that kept it from one, the network's term values, and what grouping the
// photos into moments needs (the look of the picture and when it was taken).
//
// The pass makes these on its own thread and the Inference worker sends them on; the lines a
// user reads are made from them only at the edge (result_text), so the message area, the batch
// tool's output and its CSV cannot disagree.
#pragma once

#include "scoring/photo_scoring.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

namespace scoring {

struct PhotoResult
{
    enum class Kind
    {
        scored,          // score, terms, look and capture time are set
        rejected_suffix, // a name the pass does not read
        unscored,        // a photo that could not be scored: `problem` and `detail` say why
        folder_problem,  // the folder itself cannot be listed: `detail` is the whole message
    };
    Kind kind = Kind::unscored;
    // The folder entry as its bytes (see files/native_name.h: undecodable bytes are kept as
    // escapes, so this names the file exactly). Empty for a folder problem.
    QString name;
    int listed = 0; // entries in the folder listing this result is one of
    double score = -1.0;
    Problem problem = Problem::none;
    QString detail;
    // A model problem repeats for every photo; the first is told in full, the rest briefly.
    bool told_before = false;
    QStringList term_names; // the network's term blobs ("term_..."), when scored
    QVector<double> terms;
    QByteArray look;           // moment_look() of the decoded picture, when scored
    int64_t capture_time = -1; // DecodedPhoto::capture_time, when scored
    Thumbnail thumbnail;       // when the pass was asked for thumbnails, and scored
};

// The text of the result as the window shows it with its score: the file name when scored, a
// message otherwise.
QString result_text(const PhotoResult& result);
// The score as the window receives it: negative for a message-only result.
double result_score(const PhotoResult& result);
// Whether the photo went unscored because of the network or the face detector.
bool is_model_failure(const PhotoResult& result);

} // namespace scoring

Q_DECLARE_METATYPE(scoring::PhotoResult)
