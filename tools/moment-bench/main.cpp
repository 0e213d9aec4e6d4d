// tarnovel-moment-bench [--count N] [IMAGE...]
//
// With images: decodes each as the scoring pass does, takes its look, and prints the look
// distances between frames of one burst and between different photos, then the moments the
// grouping makes of them. A photo's burst is its file name up to the first "_" ("b3_f2.jpg" is
// a frame of burst "b3"); a name without "_" is a burst of its own.
// With --count N (default 10000): groups N made-up looks (bursts of one to eight frames, each
// frame its burst's look with noise) and prints the time it took.
#include "cli/output_check.h"
#include "cli/qt_command_line.h"
#include "scoring/image_decoding.h"
#include "scoring/moment_look.h"
#include "selection/moments.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Measures how well moment looks separate bursts from other photos, and how long the grouping
// takes. For given images, measure_photos() decodes each one, takes its look, and compares the
// distances and the moments from group_moments() with the bursts that burst_of() reads from the
// file names. measure_grouping() then times the same group_moments() on generated looks, and it
// runs without images too. Both keep their photos as ScoreEntry values whose look and capture time
// are filled in before the grouping call, and both need at least one entry, which main() sees to.
void print_spread(const char* what, std::vector<double> distances)
{
    if (distances.empty()) {
        std::printf("%s: none\n", what);
        return;
    }
    std::sort(distances.begin(), distances.end());
    // Picks the value at a rank, without interpolation: of 10 sorted distances, 0.05 gives index
    // 0, 0.5 index 5 and 0.95 index 9. The min() keeps a fraction of 1 inside the vector, and the
    // early return above keeps size() - 1 from wrapping round when there are none.
    const auto at = [&distances](double fraction) {
        return distances[std::min(distances.size() - 1, size_t(fraction * double(distances.size())))];
    };
    std::printf("%s: pairs=%zu min=%.4f p5=%.4f median=%.4f p95=%.4f max=%.4f\n", what, distances.size(),
                distances.front(), at(0.05), at(0.5), at(0.95), distances.back());
}

QString burst_of(const QString& path)
{
    const QString name = QFileInfo(path).completeBaseName();
    // completeBaseName() drops the folder and the last suffix, so frames in different folders
    // still share a burst. A name that starts with "_" gives cut 0 and the empty burst, which all
    // such names share.
    const int cut = name.indexOf(QLatin1Char('_'));
    return cut < 0 ? name : name.left(cut);
}

int measure_photos(const QStringList& paths)
{
    QVector<ScoreEntry> entries;
    QStringList bursts;
    double decode_ms = 0;
    double look_ms = 0;
    for (const QString& path : paths) {
        QElapsedTimer timer;
        timer.start();
        const scoring::DecodedPhoto photo = scoring::decode_photo(path);
        decode_ms += double(timer.nsecsElapsed()) / 1e6;
        if (photo.bgr.empty()) {
            std::fprintf(stderr, "tarnovel-moment-bench: %s: %s\n", path.toUtf8().constData(),
                         photo.error.toUtf8().constData());
            return 1;
        }
        ScoreEntry entry(QFileInfo(path).fileName(), 0.0);
        timer.restart();
        entry.look = scoring::moment_look(photo.bgr);
        look_ms += double(timer.nsecsElapsed()) / 1e6;
        entry.capture_time = photo.capture_time;
        entries.append(entry);
        bursts << burst_of(path);
    }
    std::printf("decode_ms=%.1f look_ms=%.1f (all photos, one thread)\n", decode_ms, look_ms);
    std::vector<double> within;
    std::vector<double> between;
    // Start value for the minimum: a pair at 2.0 or more is never named as the closest.
    double closest_between = 2.0;
    QString closest_pair;
    for (int i = 0; i < entries.size(); ++i) {
        for (int j = i + 1; j < entries.size(); ++j) {
            const double distance = moments::look_distance(entries[i].look, entries[j].look);
            if (bursts[i] == bursts[j]) {
                within.push_back(distance);
                // Such a pair is at or past the threshold although the names say one burst, so it
                // is listed by name.
                if (distance >= moments::same_moment_distance) {
                    std::printf("apart_within_burst: %s ~ %s %.4f\n", entries[i].name.toUtf8().constData(),
                                entries[j].name.toUtf8().constData(), distance);
                }
            } else {
                between.push_back(distance);
                if (distance < closest_between) {
                    closest_between = distance;
                    closest_pair = entries[i].name + QStringLiteral(" ~ ") + entries[j].name;
                }
            }
        }
    }
    print_spread("within_bursts", within);
    print_spread("between_photos", between);
    if (!closest_pair.isEmpty()) {
        std::printf("closest_different: %s\n", closest_pair.toUtf8().constData());
    }
    std::printf("threshold=%.4f\n", moments::same_moment_distance);
    const QVector<int> moment = moments::group_moments(entries);
    // Counts the pairs on which grouping and file names disagree, in either direction. With a_1,
    // a_2 and b_1 all put in moment 0, the pair a_1, a_2 agrees and the two pairs with b_1 do not,
    // so the count is 2.
    int wrong = 0;
    for (int i = 0; i < entries.size(); ++i) {
        for (int j = i + 1; j < entries.size(); ++j) {
            wrong += (moment[i] == moment[j]) != (bursts[i] == bursts[j]) ? 1 : 0;
        }
    }
    // Moments are taken as numbered from 0 without gaps, so the highest number plus one is their
    // count. The dereference needs at least one photo.
    std::printf("photos=%d moments=%d bursts=%d pairs_grouped_wrong=%d\n", int(entries.size()),
                int(*std::max_element(moment.begin(), moment.end())) + 1,
                int(QSet<QString>(bursts.begin(), bursts.end()).size()), wrong);
    return 0;
}

void measure_grouping(int count)
{
    // A fixed seed gives the same looks on each run of one build, so times can be compared.
    std::mt19937 random(7);
    std::normal_distribution<double> pattern(0.0, 32.0);
    std::normal_distribution<double> noise(0.0, 6.0);
    std::uniform_int_distribution<int> burst_size(1, 8);
    QVector<ScoreEntry> entries;
    int bursts = 0;
    qint64 clock = 1700000000;
    while (entries.size() < count) {
        QByteArray base(scoring::moment_look_bytes, '\0');
        for (char& value : base) {
            value = static_cast<char>(std::clamp(pattern(random), -127.0, 127.0));
        }
        ++bursts;
        // Capture times step by 1 inside a burst and jump between bursts: a first burst of 3 gets
        // 1700000060 to 1700000062, and the next one starts at 1700000123.
        clock += 60;
        // The second condition cuts the last burst short where needed, so that exactly count
        // photos are made.
        for (int frame = burst_size(random); frame > 0 && entries.size() < count; --frame) {
            ScoreEntry entry(QStringLiteral("p%1.jpg").arg(entries.size()), 0.0);
            entry.look = base;
            // Looping over entry.look detaches it from base, so noise does not build up from frame
            // to frame. The cast to signed char matters where plain char is unsigned: a stored -5
            // would otherwise be read as 251.
            for (char& value : entry.look) {
                value = static_cast<char>(
                    std::clamp(double(static_cast<signed char>(value)) + noise(random), -127.0, 127.0));
            }
            entry.capture_time = clock++;
            entries.append(entry);
        }
    }
    QElapsedTimer timer;
    timer.start();
    const QVector<int> moment = moments::group_moments(entries);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("grouping photos=%d bursts=%d moments=%d ms=%.1f\n", count, bursts,
                int(*std::max_element(moment.begin(), moment.end())) + 1, ms);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnovel-moment-bench"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "tarnovel-moment-bench: look distances within bursts and between photos, and the time grouping takes."));
    const QCommandLineOption count_option(QStringLiteral("count"),
                                          QStringLiteral("Made-up photos to group (default 10000)."),
                                          QStringLiteral("N"), QStringLiteral("10000"));
    parser.addOption(count_option);
    parser.addPositionalArgument(QStringLiteral("IMAGE"), QStringLiteral("Photos named burst_frame.ext."),
                                 QStringLiteral("[IMAGE...]"));
    const QString epilogue = QStringLiteral(
        "\nA photo's burst is its file name up to the first \"_\" (b3_f2.jpg is a frame of burst b3); the\n"
        "figures are the look distances of pairs within bursts and between photos, and the grouping made\n"
        "of them. Then N made-up looks are grouped and the time printed.\n"
        "\nExit status: 0 done; 1 a photo could not be read or the output not written; 2 a command-line\n"
        "error.\n");
    if (const std::optional<int> status =
            tool_cli::parse_command_line(parser, QCoreApplication::arguments(), epilogue)) {
        return *status;
    }
    bool ok = false;
    const int count = parser.value(count_option).toInt(&ok);
    if (!ok || count < 1) {
        return tool_cli::usage_error(QStringLiteral("--count needs a whole number of 1 or more"));
    }
    if (!parser.positionalArguments().isEmpty()) {
        const int status = measure_photos(parser.positionalArguments());
        if (status != 0) {
            return status;
        }
    }
    measure_grouping(count);
    return tool_cli::finish_output("tarnovel-moment-bench", 0);
}
