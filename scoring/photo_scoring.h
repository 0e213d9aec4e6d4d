// Scoring one photo: decoding, preparation and the network, with every way it can fail.
#pragma once

#include "scoring/image_decoding.h"
#include "scoring/model_cache.h"
#include "scoring/task_pool.h"
#include "scoring/task_runner.h"
#include "scoring/thumbnail.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

namespace scoring {

enum class Problem
{
    none,
    cascade,      // the detector could not be loaded (shared by every photo)
    network_load, // the network could not be loaded (shared by every photo)
    network_run,  // the runtime failed to compute "out0"
    output_size,  // "out0" does not hold exactly one value
    decode,       // the file yields no picture
    not_finite,   // the network gave NaN or an infinity
    failure,      // anything else, e.g. memory ran out
    cancelled,    // the pass was stopped
};

// A photo's score, or what kept it from having one. Small, so it can cross threads.
struct Prediction
{
    double score = -1.0;
    Problem problem = Problem::none;
    QString detail;            // for the problems above: what happened, for the message
    std::vector<float> terms;  // the network's term blobs (LoadedNetwork::term_blobs) when scored
    QByteArray look;           // moment_look() of the decoded picture, when scored
    int64_t capture_time = -1; // DecodedPhoto::capture_time, when scored
    Thumbnail thumbnail;       // when asked for and scored: the photo small, with its face box
};

// Loads a photo already probed (probe_photo), as the scoring pass admits it, finds the face,
// prepares the input tensor and runs the network; the score is the single value of "out0"
// widened to double. Detection pieces go to `runner` (nullptr: the calling thread). Once
// `cancel` is set, the work ends at the next step. With `frames`, its full-size pictures are
// made in their stores (frames.h); with `thumbnail`, a thumbnail of the picture with the face
// box is made too (for the batch tool's report). With `idle`, the network runs on as many more
// threads as it lends when the network starts (the pass's pool lends only to the one photo left
// in hand); the score does not depend on it.
Prediction predict_probed(const QString& image_path, const PhotoProbe& probe, const Models& models,
                          TaskRunner* runner = nullptr, const std::atomic<bool>* cancel = nullptr,
                          Frames* frames = nullptr, bool thumbnail = false, IdleThreads* idle = nullptr);

// The same while the models are still loading (the first photo of a pass): the photo is decoded
// meanwhile, its faces searched with `early_faces` once that is in (when valid and loaded), and
// the rest waits for the models. The result is what the call with the loaded models gives,
// failures included: a search made with a detector other than the models' is made again.
Prediction predict_probed(const QString& image_path, const PhotoProbe& probe, const PendingModels& models,
                          const PendingFaces& early_faces, TaskRunner* runner = nullptr,
                          const std::atomic<bool>* cancel = nullptr, Frames* frames = nullptr, bool thumbnail = false,
                          IdleThreads* idle = nullptr);

// What the models make of every photo before it is looked at: a detector or network that could
// not be loaded (a network over the memory budget is refused at load). Problem::none when they
// serve.
Prediction models_problem(const Models& models);

// Whether a problem comes from the models rather than the photo, and so repeats for every
// photo until the files are fixed.
bool is_model_problem(Problem problem);
// Whether the photo went unscored because of the network or the detector: the model problems,
// and a network output that is not a number (a model that gives NaN gives it for every photo).
bool is_model_failure(Problem problem);

// The text of a result: the file name when scored, a message otherwise. A model problem is
// told in full or briefly.
QString result_text(const QString& name, const Prediction& prediction, bool in_full);

} // namespace scoring
