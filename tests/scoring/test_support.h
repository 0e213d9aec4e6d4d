// Fixtures shared by the scoring tests: test photos, tiny model files and a working
// directory laid out as the program expects it. Nothing here throws: a helper that can fail
// returns false (and says why with qWarning) or a problem text, so one QTest slot fails or skips
// without aborting the slots after it.
#pragma once

#include "scoring/pass_options.h"
#include "signal_log.h"
#include "tests/support/qt/files.h"
#include "tests/support/test_data.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace scoring_test {

// Writes a network whose "out0" is bias + weights . (mean R, mean G, mean B) of the input:
// Input -> global average Pooling -> InnerProduct with one output per bias.
[[nodiscard]] bool write_linear_model(const QString& param_path, const QString& bin_path,
                                      const std::vector<float>& biases, const std::vector<float>& weights);
// "out0" is the constant `value` whatever the photo.
[[nodiscard]] bool write_constant_model(const QString& param_path, const QString& bin_path, float value);
// "out0" depends on the mean colour of the prepared picture, so a different face gives a
// different score.
[[nodiscard]] bool write_mean_colour_model(const QString& param_path, const QString& bin_path);

// Whole files (tests/support/qt/files.h).
using test_support::write_file;

// Makes `dir` the working directory with the detector in data/, as the program finds it: an
// empty text, or what went wrong.
QString enter_work_dir(const QString& dir);

// The path `dir`/`as`, or `dir`/<the file name of `source`> when `as` is empty.
QString copy_target(const QString& source, const QString& dir, const QString& as);

} // namespace scoring_test

// In a QTest slot: copies the test photo `name` ("bar55.jpg") into `dir`, under `as` when given.
// Skips the slot when the photo is missing (see test_data.h), fails it when the copy does.
#define SCORING_COPY_PHOTO_AS(name, dir, as)                                                                           \
    do {                                                                                                               \
        TARNOVEL_QTEST_DATA(source_, (QStringLiteral("photos/") + (name)).toStdString());                              \
        const QString target_ = ::scoring_test::copy_target(source_, (dir), (as));                                     \
        QVERIFY2(QFile::copy(source_, target_),                                                                        \
                 qPrintable(QStringLiteral("cannot copy ") + source_ + QStringLiteral(" to ") + target_));             \
    } while (false)
#define SCORING_COPY_PHOTO(name, dir) SCORING_COPY_PHOTO_AS(name, dir, QString())

namespace scoring_test {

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
    // Runs a pass over `folder` on this thread with the given options (models handed over, …).
    SignalLog run_pass(const QString& folder, const scoring::PassOptions& options) const;

    std::unique_ptr<QTemporaryDir> work_;
    QString previous_dir_;
    QString param_;
    QString bin_;
};

} // namespace scoring_test
