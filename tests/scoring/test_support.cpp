// Fixtures for the scoring tests.
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <stdexcept>

namespace scoring_test {

QString shared_file(const QString& relative)
{
    return QDir(QStringLiteral(TARNOVEL_SHARED_DIR)).filePath(relative);
}

QString shared_photo(const QString& name)
{
    return shared_file(QStringLiteral("photos/") + name);
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

namespace {

void append_floats(QByteArray& bytes, const std::vector<float>& values)
{
    for (float value : values) {
        char raw[sizeof(float)];
        std::memcpy(raw, &value, sizeof(float));
        bytes.append(raw, sizeof(float));
    }
}

} // namespace

void write_linear_model(const QString& param_path, const QString& bin_path, const std::vector<float>& biases,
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
    write_file(param_path, param.toUtf8());
    QByteArray bin(4, '\0'); // float32 storage tag of the weights
    append_floats(bin, weights);
    append_floats(bin, biases);
    write_file(bin_path, bin);
}

void write_constant_model(const QString& param_path, const QString& bin_path, float value)
{
    write_linear_model(param_path, bin_path, {value}, {0.0f, 0.0f, 0.0f});
}

void write_mean_colour_model(const QString& param_path, const QString& bin_path)
{
    write_linear_model(param_path, bin_path, {0.0f}, {0.25f, 0.5f, 1.0f});
}

void install_cascade(const QString& dir)
{
    QDir(dir).mkpath(QStringLiteral("data"));
    const QString target = QDir(dir).filePath(QStringLiteral("data/haarcascade_frontalface_alt.xml"));
    if (!QFile::exists(target) && !QFile::copy(QStringLiteral(TARNOVEL_CASCADE_XML), target)) {
        throw std::runtime_error("cannot copy the cascade");
    }
}

void copy_photo(const QString& name, const QString& dir, const QString& as)
{
    const QString target = QDir(dir).filePath(as.isEmpty() ? name : as);
    if (!QFile::copy(shared_photo(name), target)) {
        throw std::runtime_error("cannot copy " + name.toStdString());
    }
}

QString PassWorkspace::enter()
{
    work_ = std::make_unique<QTemporaryDir>();
    if (!work_->isValid()) {
        return QStringLiteral("cannot make a temporary directory");
    }
    previous_dir_ = QDir::currentPath();
    // The program finds the detector relative to its working directory.
    install_cascade(work_->path());
    if (!QDir::setCurrent(work_->path())) {
        return QStringLiteral("cannot enter ") + work_->path();
    }
    param_ = work_->filePath(QStringLiteral("model.ncnn.param"));
    bin_ = work_->filePath(QStringLiteral("model.ncnn.bin"));
    write_constant_model(param_, bin_, 3.7f);
    return QString();
}

void PassWorkspace::leave()
{
    QDir::setCurrent(previous_dir_);
    qunsetenv("TARNOVEL_SCORING_THREADS");
    work_.reset();
}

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

} // namespace scoring_test
