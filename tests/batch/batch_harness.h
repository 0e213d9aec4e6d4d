// Running tarnovel-batch as a program for the safety tests: a working directory with a tiny
// network and the face detector, a folder of three shared photos, and what a run printed.
#pragma once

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
    QStringList lines;
    QString errors;
};

inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A network small enough to score a photo at once: the mean of each input plane, weighted, plus a
// bias that keeps every score positive.
inline void write_tiny_network(const QString& work)
{
    QDir().mkpath(work + QStringLiteral("/models"));
    QDir().mkpath(work + QStringLiteral("/data"));
    write_file(work + QStringLiteral("/models/tiny.param"), "7767517\n3 3\nInput in0 0 1 in0\n"
                                                            "Pooling gap 1 1 in0 pooled 0=1 4=1\n"
                                                            "InnerProduct fc 1 1 pooled out0 0=1 1=1 2=3\n");
    QByteArray weights(4, '\0');
    for (const float value : {1.0f, 0.5f, 0.25f, 10.0f}) {
        weights.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    write_file(work + QStringLiteral("/models/tiny.bin"), weights);
    write_file(work + QStringLiteral("/config.ini"), "[model]\nparam=models/tiny.param\nbin=models/tiny.bin\n");
    QFile::link(QStringLiteral(TARNOVEL_CASCADE_FILE), work + QStringLiteral("/data/haarcascade_frontalface_alt.xml"));
}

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
    result.lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
