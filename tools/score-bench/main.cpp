// tarnovel-score-bench FOLDER PARAM BIN [--cascade FILE] [--threads N] [--repeat N]
//                      [--program-only] [--list]
//
// Scores FOLDER the literal way (one photo at a time, detector and network re-read for every
// photo, the detector on the image library's own threads) and the program's way (the
// Inference worker), alternately and --repeat times each, and prints the seconds of each way
// (fastest and median) and their ratio; --list also prints every result the program's way sent.
// Without --cascade the detector is taken from data/ in the working directory, as the program
// does.
#include "literal_pass.h"

#include "cli/output_check.h"
#include "cli/qt_command_line.h"
#include "cli/version.h"
#include "platform/process_start.h"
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
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Carries the checked command line through a benchmark that times two ways of scoring the same
// folder. After parsing, a given cascade is linked into a temporary working directory, because
// both ways look it up by the same relative path. The folder is listed once, and each round then
// times the literal pass, unless it is switched off, followed by the program's pass. The results
// of the last round are compared by position, while the times of all rounds feed the fastest and
// median figures.
struct Options
{
    QString folder;
    QString param;
    QString bin;
    // Empty means that the working directory stays as it is and the cascade is looked up there.
    QString cascade;
    // Zero leaves the environment untouched, so the number of workers is whatever
    // scoring_threads() gives by itself.
    int threads = 0;
    int repeat = 1;
    bool program_only = false;
    bool list = false;
};

// Reads the command line into `options`; gives the status to exit with when the program is
// done already (help, version or a command-line error).
std::optional<int> parse(const QStringList& args, Options& options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Scores FOLDER the literal way (one photo at a time, detector and network re-read for every photo) and the "
        "program's way (the Inference worker), alternately, and prints the seconds of each way and their ratio."));
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The photos to score."));
    parser.addPositionalArgument(QStringLiteral("PARAM"), QStringLiteral("The network structure file."));
    parser.addPositionalArgument(QStringLiteral("BIN"), QStringLiteral("The network weights file."));
    const QCommandLineOption cascade_option(QStringLiteral("cascade"),
                                            QStringLiteral("The cascade (default data/ in the working directory)."),
                                            QStringLiteral("file"));
    const QCommandLineOption threads_option(QStringLiteral("threads"), QStringLiteral("Scoring workers."),
                                            QStringLiteral("n"));
    const QCommandLineOption repeat_option(QStringLiteral("repeat"), QStringLiteral("Runs of each way (default 1)."),
                                           QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption program_only_option(QStringLiteral("program-only"),
                                                 QStringLiteral("Time only the program's way."));
    const QCommandLineOption list_option(QStringLiteral("list"),
                                         QStringLiteral("Also print every result of the program's way."));
    parser.addOptions({cascade_option, threads_option, repeat_option, program_only_option, list_option});
    // Help, version and malformed options end here, before the positional arguments are counted,
    // so --help works without FOLDER PARAM BIN.
    if (const std::optional<int> done = tool_cli::parse_command_line(
            parser, args,
            QStringLiteral("\nExit status: 0 done; 1 the folder cannot be listed; 2 a command-line "
                           "error.\n"))) {
        return done;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 3) {
        return tool_cli::usage_error(QStringLiteral("needs FOLDER PARAM BIN"));
    }
    bool threads_ok = true;
    bool repeat_ok = true;
    // The isSet() test is needed because this option has no default: an empty string would fail
    // the conversion and be reported as an error. --repeat has the default "1" and can be
    // converted directly.
    options.threads = parser.isSet(threads_option) ? parser.value(threads_option).toInt(&threads_ok) : 0;
    options.repeat = parser.value(repeat_option).toInt(&repeat_ok);
    // At least one run is required because the later minimum and median read from the lists of
    // times, which must not be empty. A --threads of 0 passes and acts like leaving the option
    // out.
    if (!threads_ok || options.threads < 0 || !repeat_ok || options.repeat < 1) {
        return tool_cli::usage_error(QStringLiteral("--threads and --repeat need positive numbers"));
    }
    options.cascade = parser.value(cascade_option);
    options.program_only = parser.isSet(program_only_option);
    options.list = parser.isSet(list_option);
    options.folder = positional[0];
    options.param = positional[1];
    options.bin = positional[2];
    return std::nullopt;
}

// Gives the detector its place in a temporary working directory, with every other path made
// absolute first.
bool use_cascade(Options& options, std::unique_ptr<QTemporaryDir>& work)
{
    // Relative paths have to be resolved while the caller's working directory is still current;
    // after setCurrent() below, "photos" would point into the temporary directory.
    options.folder = QFileInfo(options.folder).absoluteFilePath();
    options.param = QFileInfo(options.param).absoluteFilePath();
    options.bin = QFileInfo(options.bin).absoluteFilePath();
    // The caller holds the directory through this pointer, because QTemporaryDir removes it when
    // destroyed, and both ways still read the cascade from it during every run.
    work = std::make_unique<QTemporaryDir>();
    // Each step needs the one before it, and && stops at the first failure: the data folder must
    // exist before the link is made in it, and the working directory changes last, once the
    // cascade's own relative path has been resolved.
    return work->isValid() && QDir(work->path()).mkpath(QStringLiteral("data")) &&
           QFile::link(QFileInfo(options.cascade).absoluteFilePath(),
                       QDir(work->path()).filePath(QString::fromLatin1(scoring::cascade_file))) &&
           QDir::setCurrent(work->path());
}

// Calls run() as a plain function, so it executes on the calling thread and the timer around it
// covers the whole call. Results are gathered in the order in which the signal is emitted.
QVector<LiteralResult> run_program_pass(const Options& options)
{
    QVector<LiteralResult> results;
    Inference inference(options.folder, options.param, options.bin);
    QObject context;
    // With a direct connection the lambda runs inside the emit itself. No event loop is running
    // here, so a queued delivery would not arrive before the results are returned. The append
    // takes no lock and relies on the signals coming one at a time.
    QObject::connect(
        &inference, &Inference::result_signal, &context,
        [&results](const QString& text, double score) {
            results.append({text, score});
        },
        Qt::DirectConnection);
    inference.run();
    return results;
}

// Wall-clock seconds of one call, converted from nanoseconds: 2500000000 becomes 2.5. Whatever the
// pass produces has to leave through its captures, since a return value is dropped.
template <class Pass> double timed(Pass pass)
{
    QElapsedTimer timer;
    timer.start();
    pass();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Takes a copy, so sorting leaves the caller's run order alone. Three values give the middle one;
// four, such as 1, 2, 4 and 8, give (2 + 4) / 2 = 3. The list must not be empty, or the even
// branch would index before its start.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Needs at least one time, since it dereferences the minimum. The median is added only from two
// runs on, as for a single run it would repeat the same number.
void print_times(const char* label, const std::vector<double>& seconds)
{
    std::printf("%s %8.2f s", label, *std::min_element(seconds.begin(), seconds.end()));
    if (seconds.size() > 1) {
        std::printf(" (median %.2f s of %d runs)", median(seconds), int(seconds.size()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Measured as the program runs.
    platform::prepare_scoring_process();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnovel-score-bench"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tool_cli::version()));
    Options options;
    if (const std::optional<int> done = parse(app.arguments(), options)) {
        return *done;
    }
    if (options.threads > 0) {
        // Set before scoring_threads() is first called below and before any pass starts, so that
        // the printed worker count and the runs see the same setting.
        qputenv("TARNOVEL_SCORING_THREADS", QByteArray::number(options.threads));
    }
    std::unique_ptr<QTemporaryDir> work;
    // Runs before the folder is listed because it rewrites options.folder to an absolute path and
    // changes the working directory.
    if (!options.cascade.isEmpty() && !use_cascade(options, work)) {
        std::fprintf(stderr, "cannot prepare a working directory for the cascade\n");
        return 1;
    }
    const scoring::FolderListing listing = scoring::list_folder(options.folder);
    if (!listing.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(listing.error));
        return 1;
    }
    // Counts with the same suffix test that the literal pass uses to skip entries, so the number
    // printed is the number of files it tries to decode.
    const auto photos = std::count_if(listing.names.begin(), listing.names.end(), scoring::has_supported_suffix);
    std::printf("folder: %s, %d entries, %d photos; %d workers\n", qPrintable(options.folder),
                int(listing.names.size()), int(photos), scoring::scoring_threads());
    // The passes can take long, and buffered output would otherwise hold this line back until the
    // end when it goes to a pipe or a file.
    std::fflush(stdout);

    QVector<LiteralResult> literal;
    QVector<LiteralResult> program;
    std::vector<double> literal_seconds;
    std::vector<double> program_seconds;
    // Alternating the ways within each round spreads slow changes in the machine's load over both.
    // The result lists are overwritten each time, so only the last round is listed and compared,
    // whereas the times accumulate.
    for (int run = 0; run < options.repeat; ++run) {
        if (!options.program_only) {
            literal_seconds.push_back(timed([&] {
                // The relative cascade path is the same whether the cascade was linked into the
                // temporary directory or comes from the caller's own.
                literal = run_literal_pass(options.folder, listing.names, options.param, options.bin,
                                           QString::fromLatin1(scoring::cascade_file));
            }));
        }
        program_seconds.push_back(timed([&] { program = run_program_pass(options); }));
    }
    if (options.list) {
        for (const LiteralResult& result : program) {
            std::printf("  %s  %.9g\n", qPrintable(result.text), result.score);
        }
    }
    if (!options.program_only) {
        print_times("literal way:  ", literal_seconds);
        std::printf("\n");
    }
    print_times("program's way:", program_seconds);
    std::printf("\n");
    // Has to return before the ratio: without literal runs that list of times is empty and its
    // minimum could not be dereferenced.
    if (options.program_only) {
        return tool_cli::finish_output("tarnovel-score-bench", 0);
    }
    // Literal time over program time, so a figure above 1 means that the program's way is faster:
    // 12 s against 3 s prints 4.00.
    std::printf("ratio:         %8.2f x (fastest runs)\n",
                *std::min_element(literal_seconds.begin(), literal_seconds.end()) /
                    *std::min_element(program_seconds.begin(), program_seconds.end()));

    // The literal way's first face depends on the detector's threads for photos with several
    // faces, so a score may differ there; everything else must agree.
    int differing = 0;
    // Pairs results by position, which relies on both ways reporting the entries in listing order.
    // Stopping at the shorter list keeps every index valid.
    for (int i = 0; i < program.size() && i < literal.size(); ++i) {
        // The comparison is exact, without a tolerance, so even a difference in the last bit is
        // counted. Nine significant digits are printed because that many tell any two float values
        // apart.
        if (program[i].score != literal[i].score) {
            ++differing;
            std::printf("  differs: %s: literal %.9g, program %.9g\n", qPrintable(listing.names[i]), literal[i].score,
                        program[i].score);
        }
    }
    std::printf("scores differing: %d of %d\n", differing, int(program.size()));
    return tool_cli::finish_output("tarnovel-score-bench", 0);
}
