// Running tarnovel-batch as a program for the safety tests: a working directory with a tiny
// network and the face detector, a folder of three shared photos, and what a run printed.
#pragma once

#include "tests/support/qt/files.h"
#include "tests/support/test_data.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace batch_harness {

inline const QString tool = QStringLiteral(TARNOVEL_BINARY_DIR "/tarnovel-batch");

struct ToolRun
{
    int exit_code = -1;
    QByteArray out;
    QStringList lines; // stdout's lines, the last line break not making an empty line
    QString errors;
};

// Test files are written and read whole; where a failure matters, the test checks the result.
inline bool write_file(const QString& path, const QByteArray& bytes)
{
    return test_support::write_file(path, bytes);
}

using test_support::read_file;

// A network small enough to score a photo at once: the mean of each input plane, weighted, plus
// a bias that keeps every score positive.
inline const QByteArray tiny_structure = "7767517\n"
                                         "3 3\n"
                                         "Input in0 0 1 in0\n"
                                         "Pooling gap 1 1 in0 pooled 0=1 4=1\n"
                                         "InnerProduct fc 1 1 pooled out0 0=1 1=1 2=3\n";

inline QByteArray tiny_weights()
{
    QByteArray bytes(4, '\0');                             // storage tag: float32, little-endian like the values below
    for (const float value : {1.0f, 0.5f, 0.25f, 10.0f}) { // three weights, then the bias
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    return bytes;
}

// The tiny network and the face detector in `work`, and its config.ini pointing at them.
inline void write_tiny_network(const QString& work)
{
    QDir().mkpath(work + QStringLiteral("/models"));
    QDir().mkpath(work + QStringLiteral("/data"));
    write_file(work + QStringLiteral("/models/tiny.param"), tiny_structure);
    write_file(work + QStringLiteral("/models/tiny.bin"), tiny_weights());
    write_file(work + QStringLiteral("/config.ini"), "[model]\nparam=models/tiny.param\nbin=models/tiny.bin\n");
    QFile::link(QStringLiteral(TARNOVEL_CASCADE_FILE), work + QStringLiteral("/data/haarcascade_frontalface_alt.xml"));
}

inline QStringList utf8_lines(const QByteArray& bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Runs the tool in `work` and waits for it (ten minutes at most).
inline ToolRun run_tool(const QString& work, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(work);
    process.start(tool, arguments);
    ToolRun result;
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished(10000);
        return result;
    }
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.lines = utf8_lines(result.out);
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Every entry under `root` (relative path, and a hash of each file's bytes and mode), to show
// that nothing outside the named folders changed.
inline QMap<QString, QByteArray> tree(const QString& root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info = walk.fileInfo();
        QByteArray state = QByteArray::number(int(info.permissions()), 16);
        if (info.isSymLink()) {
            state += " -> " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isFile()) {
            state += ' ' + QCryptographicHash::hash(read_file(path), QCryptographicHash::Sha256).toHex();
        }
        entries.insert(QDir(root).relativeFilePath(path), state);
    }
    return entries;
}

inline const QStringList photo_names{QStringLiteral("anne_helene.jpg"), QStringLiteral("Alimehemet.jpg"),
                                     QStringLiteral("2008_007676.jpg")};

} // namespace batch_harness
