// tarnovel-memory-bench [--photos DIR] [--count N]
//
// Makes a folder of four decompression bombs and N (default 20) real photos from DIR (default
// ../shared/photos), runs the scoring pass over it as the program does (the network and the
// detector from models/ and data/ in the working directory, TARNOVEL_MEMORY_BUDGET_MB and
// TARNOVEL_SCORING_THREADS as set), and prints the budget, the peak resident memory of the
// process before and after the pass, the seconds the pass took and the line of every bomb.
//
// The bombs: a small JPEG declaring 30000 x 30000 pixels, a BMP header declaring the same, a
// 9000 x 9000 black PNG of a few hundred KB that really decodes (its 567 MB estimate fits a
// 1 GiB budget alone), and a sparse 1.9 GB file named .jpg.
#include "cli/output_check.h"
#include "cli/qt_command_line.h"
#include "cli/version.h"
#include "platform/process_start.h"
#include "scoring/folder_listing.h"
#include "scoring/memory_budget.h"
#include "scoring/scoring_pass.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Linux reports ru_maxrss in kilobytes, so dividing by 1024 gives MiB. The figure is a high-water
// mark that does not fall when memory is freed, so a second reading shows growth beyond the first
// and nothing else.
double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Succeeds only when the full byte count was accepted. The file is closed on return, which matters
// to callers that go on to change it by path.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Stores the high byte first, as JPEG headers need: 30000 is 0x7530 and becomes 0x75, 0x30. Both
// positions must already exist in the array.
void put_big_endian_16(QByteArray& bytes, int at, int value)
{
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value);
}

// Encodes a real 8 x 8 grey picture and then overwrites only the size in its header. The
// compressed data still covers 8 x 8 pixels, so the file stays tiny whatever size it declares.
QByteArray jpeg_bomb()
{
    const cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(128));
    std::vector<uchar> bytes;
    cv::imencode(".jpg", grey, bytes);
    QByteArray file(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    // FF C0 starts the baseline frame header. After the two marker bytes come a two-byte length
    // and one byte of sample precision, which puts the height at offset 5 and the width at offset
    // 7.
    const int sof = file.indexOf(QByteArray("\xFF\xC0", 2));
    put_big_endian_16(file, sof + 5, 30000);
    put_big_endian_16(file, sof + 7, 30000);
    return file;
}

// Builds only the 14-byte file header and the 40-byte info header, 54 bytes in all, with no pixel
// data behind them.
QByteArray bmp_bomb()
{
    QByteArray header(54, '\0');
    header[0] = 'B';
    header[1] = 'M';
    // BMP fields are little-endian, the reverse of the JPEG ones: 30000 is stored as 0x30, 0x75,
    // 0, 0.
    const auto put32 = [&](int at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            header[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    // The file size and the offset of the pixel data are both 54, since the file ends where the
    // pixels would begin. The 40 below is the length of the info header, followed by width and
    // height.
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, 30000);
    put32(22, 30000);
    // One colour plane and 24 bits a pixel. Both are 16-bit fields whose high byte keeps the zero
    // from the fill.
    header[26] = 1;
    header[28] = 24;
    return header;
}

// Output callback for libpng. The pointer it gets back is the QFile handed to png_set_write_fn, so
// that file has to stay open until writing ends.
void append(png_structp png, png_bytep data, size_t size)
{
    static_cast<QFile*>(png_get_io_ptr(png))->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}

// Given instead of null because libpng would otherwise use its default flush, which treats the
// output pointer as a C FILE.
void no_flush(png_structp) {}

// Row by row, so making it costs this process one row.
bool write_black_png(const QString& path, int width, int height)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error handler was passed, so libpng reports an error by jumping back to this point with a
    // nonzero value. The jump target must be set before the writing calls below.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &file, append, no_flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Three zero bytes per pixel make black in 8-bit RGB: 27000 bytes for a width of 9000. The
    // same buffer is written for each row, and such uniform data compresses very well.
    std::vector<png_byte> row(size_t(width) * 3, 0);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Starts with the defaults. The photos value also serves as the option's default in parse(), while
// the default count is repeated there as text.
struct Options
{
    QString photos = QStringLiteral("../shared/photos");
    int count = 20;
};

// Returns an exit status when the program should end here, or nothing when it should go on.
// Options holds the complete choices only in the second case.
std::optional<int> parse(const QStringList& args, Options& options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Scores a folder of four decompression bombs and COUNT real photos as the program does (models/ and data/ in "
        "the working directory) and prints the memory budget and the peak resident memory before and after."));
    const QCommandLineOption photos_option(
        QStringLiteral("photos"), QStringLiteral("Where the real photos come from (default ../shared/photos)."),
        QStringLiteral("dir"), options.photos);
    const QCommandLineOption count_option(QStringLiteral("count"), QStringLiteral("Real photos (default 20)."),
                                          QStringLiteral("n"), QStringLiteral("20"));
    parser.addOptions({photos_option, count_option});
    if (const std::optional<int> done = tool_cli::parse_command_line(
            parser, args,
            QStringLiteral("\nTARNOVEL_MEMORY_BUDGET_MB and TARNOVEL_SCORING_THREADS apply as in the program.\n"
                           "Exit status: 0 done; 1 the folder could not be made; 2 a command-line error.\n"))) {
        return done;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return tool_cli::usage_error(QStringLiteral("takes no arguments"));
    }
    bool ok = false;
    options.count = parser.value(count_option).toInt(&ok);
    // Zero is allowed and gives a run over the bombs alone.
    if (!ok || options.count < 0) {
        return tool_cli::usage_error(QStringLiteral("--count needs a whole number"));
    }
    options.photos = parser.value(photos_option);
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    // Measured as the program runs.
    platform::prepare_scoring_process();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnovel-memory-bench"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tool_cli::version()));
    Options options;
    if (const std::optional<int> done = parse(app.arguments(), options)) {
        return *done;
    }
    const QString photos = options.photos;
    const int count = options.count;
    // The folder and everything copied or created in it are deleted when this object goes out of
    // scope at the end of main.
    QTemporaryDir work;
    const QDir folder(work.path());
    // Sorting by name makes the selection repeatable: the same folder and count give the same
    // photos on each run.
    QStringList names =
        QDir(photos).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    // Checked before copying, because mid() would quietly return fewer names and the printed photo
    // count would then be wrong.
    if (names.size() < count) {
        std::fprintf(stderr, "tarnovel-memory-bench: %d photos wanted, %d in %s\n", count,
                     static_cast<int>(names.size()), qPrintable(photos));
        return 1;
    }
    names = names.mid(0, count);
    for (const QString& name : names) {
        if (!QFile::copy(QDir(photos).filePath(name), folder.filePath(name))) {
            std::fprintf(stderr, "tarnovel-memory-bench: cannot copy %s\n", qPrintable(name));
            return 1;
        }
    }
    const QString sparse = folder.filePath(QStringLiteral("bomb_sparse.jpg"));
    // The steps run in order and stop at the first failure. The sparse file is first written with
    // just the three bytes a JPEG starts with; truncate then extends it to 1900 MiB, and needs the
    // file to exist already.
    if (!write_file(folder.filePath(QStringLiteral("bomb_30000.jpg")), jpeg_bomb()) ||
        !write_file(folder.filePath(QStringLiteral("bomb_30000.bmp")), bmp_bomb()) ||
        !write_black_png(folder.filePath(QStringLiteral("bomb_9000.png")), 9000, 9000) ||
        !write_file(sparse, QByteArray("\xFF\xD8\xFF", 3)) ||
        ::truncate(QFile::encodeName(sparse).constData(), int64_t(1900) << 20) != 0) {
        std::fprintf(stderr, "tarnovel-memory-bench: cannot write the bombs\n");
        return 1;
    }

    scoring::PassSettings settings;
    settings.dir_path = work.path();
    settings.param_path = QStringLiteral("models/model.ncnn.param");
    settings.bin_path = QStringLiteral("models/model.ncnn.bin");
    settings.cascade_path = QStringLiteral("data/haarcascade_frontalface_alt.xml");
    settings.workers = scoring::scoring_threads();
    // Read after the photos are copied and the bombs made, so the memory that took is already in
    // this figure and is not counted as growth caused by the pass.
    const double before = peak_rss_mib();
    int scored = 0;
    QStringList bomb_lines;
    QElapsedTimer timer;
    timer.start();
    // Constant and false, so nothing here ends the pass early.
    const std::atomic<bool> stop{false};
    scoring::run_scoring_pass(scoring::list_folder(work.path()).names, settings, stop,
                              [&](const scoring::PhotoResult& result, int) {
                                  if (result.kind == scoring::PhotoResult::Kind::scored) {
                                      ++scored;
                                  } else {
                                      // Takes each result that is not a score, so a real photo
                                      // that could not be scored is listed here beside the bombs.
                                      bomb_lines << scoring::result_text(result);
                                  }
                              });
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // The shift turns bytes into MiB. The 4 is fixed text and has to change along with the list of
    // bombs written above.
    std::printf("budget_mb=%lld workers=%d photos=%d bombs=4 scored=%d\n",
                static_cast<long long>(scoring::memory_budget_bytes() >> 20), settings.workers, count, scored);
    // The second peak is read here, once the pass has returned. The time was taken earlier, so
    // printing is not part of it.
    std::printf("peak_rss_mb_before=%.0f peak_rss_mb_after=%.0f seconds=%.2f\n", before, peak_rss_mib(), seconds);
    for (const QString& line : bomb_lines) {
        std::printf("%s\n", line.toUtf8().constData());
    }
    return tool_cli::finish_output("tarnovel-memory-bench", 0);
}
