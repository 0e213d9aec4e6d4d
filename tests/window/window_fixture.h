// Helpers shared by the window tests: a temporary working directory, small photos and a tiny
// test model.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstring>

// Makes a fresh temporary folder the working directory for the life of the object, so
// "config.ini" and the other relative paths land there.
class TemporaryWorkingDirectory
{
public:
    TemporaryWorkingDirectory() : previous(QDir::currentPath())
    {
        entered = dir.isValid() && QDir::setCurrent(dir.path());
    }
    ~TemporaryWorkingDirectory() { QDir::setCurrent(previous); }
    TemporaryWorkingDirectory(const TemporaryWorkingDirectory&) = delete;
    TemporaryWorkingDirectory& operator=(const TemporaryWorkingDirectory&) = delete;

    bool isValid() const { return entered; }
    QString path() const { return dir.path(); }
    QString file_path(const QString& name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
    bool entered = false;
};

// A photo of one grey level (no face in it, so the whole picture is scored).
inline bool write_grey_photo(const QString& path, int level, QSize size = QSize(64, 48))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(level, level, level));
    return image.save(path);
}

// The score the test model gives a photo of one grey level: the sum of the three normalised
// channel means plus 10, so brighter photos rank higher.
inline double expected_grey_score(int level)
{
    const double means[3] = {0.485, 0.456, 0.406};
    const double deviations[3] = {0.229, 0.224, 0.225};
    double sum = 10.0;
    for (int c = 0; c < 3; ++c) {
        sum += (level / 255.0 - means[c]) / deviations[c];
    }
    return sum;
}

// Writes the test model into `folder` and points "config.ini" of the working directory at it:
// in0 -> global average pooling -> InnerProduct (weights 1, 1, 1, bias 10) -> out0.
inline bool install_test_model(const QString& folder)
{
    const QString param_path = QDir(folder).filePath(QStringLiteral("test.param"));
    const QString bin_path = QDir(folder).filePath(QStringLiteral("test.bin"));
    QFile param(param_path);
    if (!param.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    param.write("7767517\n"
                "3 3\n"
                "Input in0 0 1 in0\n"
                "Pooling pool 1 1 in0 pooled 0=1 4=1\n"
                "InnerProduct fc 1 1 pooled out0 0=1 1=1 2=3\n");
    param.close();

    QFile bin(bin_path);
    if (!bin.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray bytes;
    auto put = [&bytes](quint32 word) {
        char le[4];
        qToLittleEndian(word, le);
        bytes.append(le, 4);
    };
    auto put_float = [&put](float value) {
        quint32 word;
        memcpy(&word, &value, 4);
        put(word);
    };
    put(0); // float32 storage tag of the weights
    put_float(1.0f);
    put_float(1.0f);
    put_float(1.0f);
    put_float(10.0f); // bias
    bin.write(bytes);
    bin.close();

    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("model/param"), param_path);
    settings.setValue(QStringLiteral("model/bin"), bin_path);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// The message area's lines.
template <typename Window> QStringList message_lines(const Window& window)
{
    const QString text = window.textBrowser->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The rows of the ranked list.
template <typename Window> QStringList list_rows(const Window& window)
{
    QStringList rows;
    for (int i = 0; i < window.listWidget->count(); ++i) {
        rows << window.listWidget->item(i)->text();
    }
    return rows;
}

// Waits until the photo the window was last asked to preview is shown (it is read off the
// interface thread); false when that takes longer than `timeout_ms`.
template <typename Window> bool wait_for_preview(const Window& window, int timeout_ms = 60000)
{
    return QTest::qWaitFor([&window] { return !window.preview_pending(); }, timeout_ms);
}
