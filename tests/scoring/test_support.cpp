// Fixtures for the scoring tests.
#include "test_support.h"

#include "tests/support/cascade.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <cstring>

namespace scoring_test {

namespace {

// Copies each float's bytes as they lie in memory, so the values take the host's byte order and
// four bytes each, with no separator or count between them.
void append_floats(QByteArray& bytes, const std::vector<float>& values)
{
    for (float value : values) {
        char raw[sizeof(float)];
        std::memcpy(raw, &value, sizeof(float));
        bytes.append(raw, sizeof(float));
    }
}

} // namespace

// `weights` must hold three values per bias, grouped by output: output i uses weights[3*i] to
// weights[3*i + 2] for the three colour means. The length given to the layer comes from `biases`
// alone. One bias gives 0=1 and 2=3, and a .bin of 4 + 12 + 4 = 20 bytes.
bool write_linear_model(const QString& param_path, const QString& bin_path, const std::vector<float>& biases,
                        const std::vector<float>& weights)
{
    const int outputs = static_cast<int>(biases.size());
    const QString param = QStringLiteral("7767517\n"
                                         "3 3\n"
                                         "Input         in0   0 1 in0\n"
                                         "Pooling       mean  1 1 in0 colour 0=1 4=1\n"
                                         "InnerProduct  head  1 1 colour out0 0=%1 1=1 2=%2\n")
                              .arg(outputs)
                              .arg(3 * outputs);
    QByteArray bin(4, '\0'); // float32 storage tag of the weights
    // ncnn's InnerProduct loads its weights first, behind the tag, and then the biases as plain
    // floats without a tag of their own, so these two calls cannot change places.
    append_floats(bin, weights);
    append_floats(bin, biases);
    return write_file(param_path, param.toUtf8()) && write_file(bin_path, bin);
}

bool write_constant_model(const QString& param_path, const QString& bin_path, float value)
{
    // Zero weights cancel the colour means, which leaves the bias as the whole output.
    return write_linear_model(param_path, bin_path, {value}, {0.0f, 0.0f, 0.0f});
}

bool write_mean_colour_model(const QString& param_path, const QString& bin_path)
{
    // The three weights differ so that swapped channels change the score: means (4, 2, 1) give 1 +
    // 1 + 1 = 3, while (1, 2, 4) give 0.25 + 1 + 4 = 5.25.
    return write_linear_model(param_path, bin_path, {0.0f}, {0.25f, 0.5f, 1.0f});
}

QString copy_target(const QString& source, const QString& dir, const QString& as)
{
    return QDir(dir).filePath(as.isEmpty() ? QFileInfo(source).fileName() : as);
}

QString enter_work_dir(const QString& dir)
{
    std::string error;
    // Installing comes before the change of directory, so a failure here leaves the process where
    // it was.
    if (!test_support::install_cascade(QFile::encodeName(dir).toStdString(), error)) {
        return QString::fromStdString(error);
    }
    if (!QDir::setCurrent(dir)) {
        return QStringLiteral("cannot enter ") + dir;
    }
    return QString();
}

QString PassWorkspace::enter()
{
    work_ = std::make_unique<QTemporaryDir>();
    if (!work_->isValid()) {
        return QStringLiteral("cannot make a temporary directory");
    }
    // Must be read before enter_work_dir() moves the process, because leave() goes back to this
    // path.
    previous_dir_ = QDir::currentPath();
    // The program finds the detector relative to its working directory.
    QString problem = enter_work_dir(work_->path());
    if (!problem.isEmpty()) {
        return problem;
    }
    param_ = work_->filePath(QStringLiteral("model.ncnn.param"));
    bin_ = work_->filePath(QStringLiteral("model.ncnn.bin"));
    if (!write_constant_model(param_, bin_, 3.7f)) {
        return QStringLiteral("cannot write the model into ") + work_->path();
    }
    return QString();
}

void PassWorkspace::leave()
{
    // The process steps out of the temporary directory before work_.reset() deletes it, so that it
    // does not stay in a removed directory.
    QDir::setCurrent(previous_dir_);
    qunsetenv("TARNOVEL_SCORING_THREADS");
    work_.reset();
}

// The thread variable is set before Inference is built and cleared after run() returns, so it
// covers both the constructor and the pass and does not reach the next test.
SignalLog PassWorkspace::run_pass(const QString& folder, int workers) const
{
    qputenv("TARNOVEL_SCORING_THREADS", QByteArray::number(workers));
    Inference inference(folder, param_, bin_);
    SignalLog log;
    QObject context;
    log.attach(inference, &context);
    inference.run();
    qunsetenv("TARNOVEL_SCORING_THREADS");
    return log;
}

// Unlike the overload with `workers`, this one leaves the thread variable alone.
SignalLog PassWorkspace::run_pass(const QString& folder, const scoring::PassOptions& options) const
{
    Inference inference(folder, param_, bin_, options);
    SignalLog log;
    QObject context;
    log.attach(inference, &context);
    inference.run();
    return log;
}

} // namespace scoring_test
