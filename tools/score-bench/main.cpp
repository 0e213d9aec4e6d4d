// tarnovel-score-bench FOLDER PARAM BIN [--cascade FILE] [--threads N] [--program-only]
//
// Scores FOLDER twice in one run, the literal way (one photo at a time, detector and network
// re-read for every photo, the detector on the image library's own threads) and the program's
// way (the Inference worker), and prints the seconds of each and their ratio. Without
// --cascade the detector is taken from data/ in the working directory, as the program does.
#include "literal_pass.h"

#include "scoring/face_finder.h"
#include "scoring/folder_listing.h"
#include "scoring/inference.h"
#include "scoring/scoring_pass.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

struct Options
{
    QString folder;
    QString param;
    QString bin;
    QString cascade;
    int threads = 0;
    bool program_only = false;
};

bool parse(const QStringList& args, Options& options)
{
    QStringList positional;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--cascade") && i + 1 < args.size()) {
            options.cascade = args[++i];
        } else if (args[i] == QStringLiteral("--threads") && i + 1 < args.size()) {
            options.threads = args[++i].toInt();
        } else if (args[i] == QStringLiteral("--program-only")) {
            options.program_only = true;
        } else if (args[i].startsWith(QStringLiteral("--"))) {
            return false;
        } else {
            positional << args[i];
        }
    }
    if (positional.size() != 3) {
        return false;
    }
    options.folder = positional[0];
    options.param = positional[1];
    options.bin = positional[2];
    return true;
}

struct ProgramResult
{
    QString text;
    double score;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parse(app.arguments(), options)) {
        std::fprintf(stderr, "usage: tarnovel-score-bench FOLDER PARAM BIN [--cascade FILE] [--threads N] "
                             "[--program-only]\n");
        return 2;
    }
    if (options.threads > 0) {
        qputenv("TARNOVEL_SCORING_THREADS", QByteArray::number(options.threads));
    }
    // Both ways find the detector as the program does, relative to the working directory.
    std::unique_ptr<QTemporaryDir> work;
    if (!options.cascade.isEmpty()) {
        options.folder = QFileInfo(options.folder).absoluteFilePath();
        options.param = QFileInfo(options.param).absoluteFilePath();
        options.bin = QFileInfo(options.bin).absoluteFilePath();
        work = std::make_unique<QTemporaryDir>();
        QDir(work->path()).mkpath(QStringLiteral("data"));
        if (!QFile::link(QFileInfo(options.cascade).absoluteFilePath(),
                         QDir(work->path()).filePath(QString::fromLatin1(scoring::cascade_file))) ||
            !QDir::setCurrent(work->path())) {
            std::fprintf(stderr, "cannot prepare a working directory for the cascade\n");
            return 1;
        }
    }
    const scoring::FolderListing listing = scoring::list_folder(options.folder);
    if (!listing.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(listing.error));
        return 1;
    }
    int photos = 0;
    for (const QString& name : listing.names) {
        photos += scoring::has_supported_suffix(name) ? 1 : 0;
    }
    std::printf("folder: %s, %d entries, %d photos\n", qPrintable(options.folder), int(listing.names.size()), photos);

    QVector<LiteralResult> literal;
    double literal_seconds = 0.0;
    if (!options.program_only) {
        QElapsedTimer timer;
        timer.start();
        literal = run_literal_pass(options.folder, listing.names, options.param, options.bin,
                                   QString::fromLatin1(scoring::cascade_file));
        literal_seconds = timer.nsecsElapsed() / 1e9;
        std::printf("literal way:   %8.2f s\n", literal_seconds);
        std::fflush(stdout);
    }

    QVector<ProgramResult> program;
    Inference inference(options.folder, options.param, options.bin);
    QObject context;
    QObject::connect(
        &inference, &Inference::result_signal, &context,
        [&program](const QString& text, double score) {
            program.append({text, score});
        },
        Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    inference.run();
    const double program_seconds = timer.nsecsElapsed() / 1e9;
    std::printf("program's way: %8.2f s (%d workers)\n", program_seconds, scoring::scoring_threads());
    if (options.program_only) {
        return 0;
    }
    std::printf("ratio:         %8.2f x\n", literal_seconds / program_seconds);

    // The literal way's first face depends on the detector's threads for photos with several
    // faces, so a score may differ there; everything else must agree.
    int differing = 0;
    for (int i = 0; i < program.size() && i < literal.size(); ++i) {
        if (program[i].score != literal[i].score) {
            ++differing;
            std::printf("  differs: %s: literal %.9g, program %.9g (%s)\n", qPrintable(listing.names[i]),
                        literal[i].score, program[i].score, qPrintable(program[i].text));
        }
    }
    std::printf("scores differing: %d of %d\n", differing, int(program.size()));
    return 0;
}
