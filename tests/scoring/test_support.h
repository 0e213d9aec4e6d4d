// Fixtures shared by the scoring tests: shared photos, tiny model files and a working
// directory laid out as the program expects it.
#pragma once

#include "signal_log.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace scoring_test {

// A photo of the shared set.
QString shared_photo(const QString& name);
QString shared_file(const QString& relative);

// Writes a network whose "out0" is bias + weights . (mean R, mean G, mean B) of the input:
// Input -> global average Pooling -> InnerProduct with one output per bias.
void write_linear_model(const QString& param_path, const QString& bin_path, const std::vector<float>& biases,
                        const std::vector<float>& weights);
// "out0" is the constant `value` whatever the photo.
void write_constant_model(const QString& param_path, const QString& bin_path, float value);
// "out0" depends on the mean colour of the prepared picture, so a different face gives a
// different score.
void write_mean_colour_model(const QString& param_path, const QString& bin_path);

// Puts the detector into `dir`/data/ as the program finds it from its working directory.
void install_cascade(const QString& dir);

// Copies shared photos into `dir` under their own names (or `as` when given).
void copy_photo(const QString& name, const QString& dir, const QString& as = QString());

void write_file(const QString& path, const QByteArray& bytes);

// What the scoring-pass tests stand in: a temporary working directory with the detector and a
// constant model (3.7) as model.ncnn.param / model.ncnn.bin. Test classes inherit it after
// QObject and call enter() from init() and leave() from cleanup().
class PassWorkspace
{
protected:
    // Makes the directory and enters it; an empty text, or what went wrong.
    QString enter();
    void leave();
    // Runs a pass over `folder` on this thread with `workers` photos at once.
    SignalLog run_pass(const QString& folder, int workers = 2) const;

    std::unique_ptr<QTemporaryDir> work_;
    QString previous_dir_;
    QString param_;
    QString bin_;
};

} // namespace scoring_test
