// One photo from its file to its score.
#include "scoring/photo_scoring.h"

#include "scoring/debug_log.h"
#include "scoring/image_decoding.h"
#include "scoring/messages.h"
#include "scoring/moment_look.h"
#include "scoring/preparation.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace scoring {

namespace {

// Skips the pieces of a detection once the photo is no longer wanted, so a stopped pass does
// not wait for a large photo.
class CancellableRunner : public TaskRunner
{
public:
    // Holds references only, so the runner and the flag must outlive it; predict_unguarded() keeps
    // it on the stack for one detection.
    CancellableRunner(TaskRunner& inner, const std::atomic<bool>& cancel) : inner_(inner), cancel_(cancel) {}

    void run(int count, const std::function<void(int)>& task) override
    {
        // The inner runner still goes through its indexes, but a piece that starts after the flag
        // is set does nothing; one already running finishes. `task` is captured by reference, so
        // the inner run() must not return before its pieces are done.
        inner_.run(count, [this, &task](int index) {
            if (!cancel_.load()) {
                task(index);
            }
        });
    }

private:
    TaskRunner& inner_;
    const std::atomic<bool>& cancel_;
};

// The score stays at -1.0 and the terms stay empty, so callers must look at `problem` before using
// either.
Prediction problem(Problem kind, QString detail = QString())
{
    Prediction prediction;
    prediction.problem = kind;
    prediction.detail = std::move(detail);
    return prediction;
}

// Threads a network may borrow beyond its own. A resnet18-sized network runs about 2.4 times
// faster on 4 threads than on one for 1.9 times the CPU time, and on 15 threads only 2 times
// faster again for 1.6 times the CPU time of 4, spent by the runtime's helpers spinning between
// layers; on a machine busy with other work a 15-thread run slowed the lone photo it was meant
// to speed up.
constexpr int max_network_helpers = 3;

// The models a photo is scored with: loaded, or still loading.
class ModelsAtHand
{
public:
    explicit ModelsAtHand(const Models& loaded) : loaded_(&loaded) {}
    ModelsAtHand(const PendingModels& pending, const PendingFaces& early_faces)
        : pending_(&pending), early_faces_(&early_faces)
    {
        if (pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            try {
                loaded_ = pending.get().get();
            } catch (...) {
                // A load that failed: all() meets the failure again, inside the photo's guard.
            }
        }
    }

    // The models when they were loaded before the photo started, else null.
    const Models* loaded() const { return loaded_; }
    // The models, once loaded.
    const Models& all() const { return loaded_ != nullptr ? *loaded_ : *pending_->get(); }
    // The detector to search faces with first: the models', or while they load the one read
    // beside the network, once it is in; a detector that failed to load waits for the models.
    const LoadedFaceFinder& faces_first() const
    {
        if (loaded_ == nullptr && early_faces_ != nullptr && early_faces_->valid()) {
            const LoadedFaceFinder& early = early_faces_->get();
            if (early.finder) {
                return early;
            }
        }
        return all().faces;
    }

private:
    const Models* loaded_ = nullptr;
    const PendingModels* pending_ = nullptr;
    const PendingFaces* early_faces_ = nullptr;
};

Prediction predict_unguarded(const QString& image_path, const PhotoProbe& probe, const ModelsAtHand& at_hand,
                             TaskRunner* runner, const std::atomic<bool>* cancel, Frames* frames, bool thumbnail,
                             IdleThreads* idle)
{
    auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    if (const Models* loaded = at_hand.loaded()) {
        Prediction refused = models_problem(*loaded);
        if (refused.problem != Problem::none) {
            return refused;
        }
    }
    DecodedPhoto photo = load_photo(image_path, probe, frames);
    if (photo.bgr.empty()) {
        return problem(Problem::decode, photo.error);
    }
    if (cancelled()) {
        return problem(Problem::cancelled);
    }
    // From the picture already decoded: grouping frames into moments costs no second decode.
    QByteArray look = moment_look(photo.bgr);
    const int64_t capture_time = photo.capture_time;
    // A photo read while the network loads searches its faces meanwhile with the detector read
    // beside it (one photo starts during the load, see the pass): a folder of one photo then
    // waits for the longer of the two, not for both one after the other.
    const LoadedFaceFinder* faces = &at_hand.faces_first();
    cv::Mat face;
    cv::Rect chosen;
    auto search = [&] {
        if (!faces->finder) {
            return false;
        }
        if (runner != nullptr && cancel != nullptr) {
            CancellableRunner pieces(*runner, *cancel);
            face = detect_face_bgr(photo.bgr, *faces->finder, &pieces, frames, &chosen);
        } else {
            face = detect_face_bgr(photo.bgr, *faces->finder, runner, frames, &chosen);
        }
        return true;
    };
    if (!search()) {
        return problem(Problem::cascade, faces->error);
    }
    const Models& models = at_hand.all();
    // The models took another read of the cascade (its file changed, or the network failed and
    // the cascade was read again): the face is the one their detector finds.
    if (faces->finder != models.faces.finder) {
        faces = &models.faces;
        face.release();
        chosen = cv::Rect();
        if (!search()) {
            return problem(Problem::cascade, faces->error);
        }
    }
    Thumbnail small;
    if (thumbnail && !cancelled()) {
        small = make_thumbnail(photo.bgr, chosen);
    }
    photo.bgr.release();
    if (cancelled()) {
        return problem(Problem::cancelled);
    }
    if (!models.network.net) {
        return problem(Problem::network_load, models.network.error);
    }
    // Threads that would otherwise wait (the last photo of a folder) help this network.
    const ThreadLoan helpers(idle, max_network_helpers);
    const NetworkOutput output =
        ncnn_inference(*models.network.net, to_input_tensor(face), models.network.term_blobs, 1 + helpers.count());
    if (!output.error.isEmpty()) {
        return problem(Problem::network_run, network_run_detail(models.network.param_path, output.error));
    }
    if (output.values.size() != 1) {
        return problem(Problem::output_size, output_size_detail(models.network.param_path, output.values.size()));
    }
    const double score = static_cast<double>(output.values.front());
    if (!std::isfinite(score)) {
        return problem(Problem::not_finite, QString::number(score));
    }
    Prediction prediction;
    prediction.score = score;
    prediction.terms = output.terms;
    prediction.look = std::move(look);
    prediction.capture_time = capture_time;
    prediction.thumbnail = std::move(small);
    return prediction;
}

// The user sees the program's own words; what the library said goes to the debug log.
template <typename Work> Prediction guarded(const QString& image_path, const Work& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return problem(Problem::failure, scoring_failure_no_memory());
    } catch (const cv::Exception& error) {
        debug_log(image_path, QString::fromLocal8Bit(error.what()));
        return problem(Problem::failure,
                       error.code == cv::Error::StsNoMem ? scoring_failure_no_memory() : scoring_failure_library());
    } catch (const std::exception& error) {
        debug_log(image_path, QString::fromLocal8Bit(error.what()));
        return problem(Problem::failure, scoring_failure_unknown());
    } catch (...) {
        return problem(Problem::failure, scoring_failure_unknown());
    }
}

Prediction predict_guarded(const QString& image_path, const PhotoProbe& probe, const ModelsAtHand& at_hand,
                           TaskRunner* runner, const std::atomic<bool>* cancel, Frames* frames, bool thumbnail = false,
                           IdleThreads* idle = nullptr)
{
    Prediction prediction = guarded(image_path, [&] {
        return predict_unguarded(image_path, probe, at_hand, runner, cancel, frames, thumbnail, idle);
    });
    if (at_hand.loaded() != nullptr || prediction.problem == Problem::none ||
        prediction.problem == Problem::cancelled || is_model_problem(prediction.problem)) {
        return prediction;
    }
    // The photo failed before the models were in: loaded models that serve no photo refuse it
    // before it is read, so their problem comes first.
    const Prediction refused = guarded(image_path, [&] { return models_problem(at_hand.all()); });
    return refused.problem != Problem::none ? refused : prediction;
}

} // namespace

Prediction predict_probed(const QString& image_path, const PhotoProbe& probe, const Models& models, TaskRunner* runner,
                          const std::atomic<bool>* cancel, Frames* frames, bool thumbnail, IdleThreads* idle)
{
    return predict_guarded(image_path, probe, ModelsAtHand(models), runner, cancel, frames, thumbnail, idle);
}

Prediction predict_probed(const QString& image_path, const PhotoProbe& probe, const PendingModels& models,
                          const PendingFaces& early_faces, TaskRunner* runner, const std::atomic<bool>* cancel,
                          Frames* frames, bool thumbnail, IdleThreads* idle)
{
    return predict_guarded(image_path, probe, ModelsAtHand(models, early_faces), runner, cancel, frames, thumbnail,
                           idle);
}

Prediction models_problem(const Models& models)
{
    if (!models.faces.finder) {
        return problem(Problem::cascade, models.faces.error);
    }
    if (!models.network.net) {
        return problem(Problem::network_load, models.network.error);
    }
    // A default Prediction means the models serve; its score is still -1.0 because nothing was
    // scored.
    return Prediction();
}

bool is_model_problem(Problem problem)
{
    // An output of the wrong size counts as a model problem. not_finite is left out here and added
    // by is_model_failure().
    return problem == Problem::cascade || problem == Problem::network_load || problem == Problem::network_run ||
           problem == Problem::output_size;
}

bool is_model_failure(Problem problem)
{
    return is_model_problem(problem) || problem == Problem::not_finite;
}

QString result_text(const QString& name, const Prediction& prediction, bool in_full)
{
    // `in_full` matters only for the four model problems: the full text carries the detail, the
    // brief one a fixed phrase. There is no default label, so a compiler can warn when a new
    // Problem has no case.
    switch (prediction.problem) {
    case Problem::none:
        return name;
    case Problem::cascade:
        return in_full ? model_problem_full(name, prediction.detail) : model_problem_brief(name, cascade_brief());
    case Problem::network_load:
        return in_full ? model_problem_full(name, prediction.detail) : model_problem_brief(name, network_load_brief());
    case Problem::network_run:
        return in_full ? model_problem_full(name, prediction.detail) : model_problem_brief(name, network_run_brief());
    case Problem::output_size:
        return in_full ? model_problem_full(name, prediction.detail) : model_problem_brief(name, output_size_brief());
    case Problem::decode:
        return decode_failure_message(name, prediction.detail);
    case Problem::not_finite:
        return not_finite_message(name, prediction.detail);
    case Problem::failure:
    // A cancelled photo shares the general failure text, with the empty detail that
    // predict_unguarded() gave it.
    case Problem::cancelled:
        break;
    }
    return scoring_failure_message(name, prediction.detail);
}

} // namespace scoring
