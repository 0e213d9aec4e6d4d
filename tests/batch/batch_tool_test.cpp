// tarnovel-batch, run as a program over a small folder with a test network: its stdout is the
// window's message lines for the same folder, its CSV is the ranking, and it refuses at once,
// with a non-zero exit, what it cannot use.
#include "scoring/inference.h"
#include "selection/message_lines.h"
#include "selection/ranking_csv.h"
#include "selection/score_table.h"
#include "tests/batch/batch_harness.h"
#include "tests/selection/sidecar_fixtures.h"
#include "tests/support/qt/files.h"
#include "tests/support/test_data.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cmath>
#include <sys/stat.h>

#include <exiv2/exiv2.hpp>

namespace {

using namespace batch_harness;

// Streams the file through SHA-256 and gives the 32-byte digest, or an empty array when the file
// cannot be opened or read. The sidecar test takes one digest per photo before the run and
// compares it afterwards.
QByteArray file_hash(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// Every property Exiv2 reads from a sidecar's text, by key; empty when there is none.
QMap<QString, QString> xmp_properties(const QByteArray& packet)
{
    QMap<QString, QString> properties;
    Exiv2::XmpData data;
    // The parser reports success as 0. An empty packet is turned away first, so a missing sidecar
    // and an unparsable one both end as an empty map.
    if (packet.isEmpty() || Exiv2::XmpParser::decode(data, packet.toStdString()) != 0) {
        return properties;
    }
    for (const Exiv2::Xmpdatum& datum : data) {
        // Keys have the form "Xmp.xmp.Rating". If a key came twice, insert would keep the later
        // value.
        properties.insert(QString::fromStdString(datum.key()), QString::fromStdString(datum.toString()));
    }
    return properties;
}

// A sidecar that cannot be opened gives an empty map too, so a lookup such as the rating yields an
// empty string and the comparison in the test fails there.
QMap<QString, QString> sidecar_properties(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? xmp_properties(file.readAll()) : QMap<QString, QString>();
}

// The same network with `outputs` outputs and every bias `bias`: three outputs, or NaN, make a
// model that fails on every photo.
QByteArray failing_weights(int outputs, float bias)
{
    // The file is four zero bytes, then 3 * outputs weights, then one bias per output, as floats
    // in the machine's byte order. With three outputs that is 4 + 9 * 4 + 3 * 4 = 52 bytes, with
    // one output 4 + 3 * 4 + 4 = 20. The counts must agree with those failing_structure declares.
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 3 * outputs; ++i) {
        const float weight = 0.5f;
        bytes.append(reinterpret_cast<const char*>(&weight), sizeof weight);
    }
    for (int i = 0; i < outputs; ++i) {
        bytes.append(reinterpret_cast<const char*>(&bias), sizeof bias);
    }
    return bytes;
}

// The second line declares three layers and three blobs (in0, pooled, out0) and must match what
// follows. Global pooling leaves one value per colour channel, so the last layer needs 3 * outputs
// weights: for three outputs its line ends "0=3 1=1 2=9", where 1=1 asks for the biases that
// failing_weights appends.
QByteArray failing_structure(int outputs)
{
    return "7767517\n3 3\nInput in0 0 1 in0\nPooling gap 1 1 in0 pooled 0=1 4=1\n"
           "InnerProduct fc 1 1 pooled out0 0=" +
           QByteArray::number(outputs) + " 1=1 2=" + QByteArray::number(3 * outputs) + "\n";
}

// Relative to the tool's working directory, as config.ini names them.
const QString tiny_param = QStringLiteral("models/tiny.param");
const QString tiny_bin = QStringLiteral("models/tiny.bin");

} // namespace

// The cases share one temporary tree that initTestCase builds once, while init gives each case,
// and each row of a data-driven case, an empty output folder. Most cases go through run_tool in
// `work`, which has a complete setup. Those that need a different setup build a folder of their
// own and start the process there, so that `work` stays usable for the rest.
class BatchToolTest : public QObject
{
    Q_OBJECT

private:
    // Removed with all its contents when the test object is destroyed; the folders and files the
    // cases create lie under it.
    QTemporaryDir root;
    QString work;   // the tool's working directory: config.ini and data/
    QString images; // three photos and a note
    // Set by init before each case and row, so a path kept from an earlier case no longer names
    // the current folder.
    QString output;

    // Fixes the working directory to `work`, where the relative model paths, config.ini and data/
    // resolve. A case about another working directory has to start QProcess itself.
    ToolRun run_tool(const QStringList& arguments) const { return batch_harness::run_tool(work, arguments); }

    // The lines the window shows for this folder: the scoring pass run here, in a thread of
    // its own, its results written with the same words, then the ranking of its table.
    QStringList window_lines(int count, ScoreTable& table) const
    {
        // The model paths are relative, so this process must stand in `work` as the tool does. The
        // current directory belongs to the whole process, not to a thread, so it is put back after
        // the worker thread has ended.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(work);
        QStringList lines;
        bool done = false;
        QThread thread;
        // Created without a parent because Qt refuses to move an object that has one to another
        // thread. Its deletion is tied to the thread's finished signal instead.
        auto* infer = new Inference(images, tiny_param, tiny_bin);
        infer->moveToThread(&thread);
        // Lives in the test's thread, so signals sent from the worker are queued and the lambdas
        // run here. That is why `lines`, `table` and `done` need no lock, and why the results,
        // sent before done_signal, are handled before `done` is set.
        QObject context;
        connect(&thread, &QThread::started, infer, &Inference::run);
        connect(&thread, &QThread::finished, infer, &QObject::deleteLater);
        connect(infer, &Inference::result_signal, &context, [&](const QString& name, double out) {
            lines << result_line(name, out);
            // A negative value stands for a photo without a score: it keeps its message line but
            // gets no entry in the table, and so no rank. NaN fails this comparison as well.
            if (out >= 0) {
                table.record(name, out);
            }
        });
        connect(infer, &Inference::done_signal, &context, [&done] { done = true; });
        thread.start();
        // Waits up to ten minutes while processing events. A plain blocking wait would never
        // deliver the queued results, and `done` would stay false.
        const bool finished = QTest::qWaitFor([&done] { return done; }, 600000);
        // quit ends the thread's event loop and wait returns once the thread has stopped. Both
        // must come before `thread` is destroyed, since destroying a running QThread aborts the
        // program.
        thread.quit();
        thread.wait();
        QDir::setCurrent(previous);
        // A single sentence in place of the lines makes the caller's comparison fail with the
        // cause in plain sight.
        if (!finished) {
            return {QStringLiteral("the scoring pass did not finish")};
        }
        lines << copying_line();
        const RankedList ranked = rank_scores(table);
        // The count is capped by the number of ranked photos, and ranks are told from 1. With
        // count 2 and three scored photos this adds lines for ranks 1 and 2.
        for (int i = 0; i < std::min(count, static_cast<int>(ranked.size())); ++i) {
            lines << copied_line(ranked[i], i + 1, output);
        }
        lines << finished_line();
        return lines;
    }

private slots:
    // Runs once before the cases. It lays out `work` so that the tool finds its settings, model
    // and face detector by relative path, and fills `images` with three photos and one text file.
    // Expected totals further down, such as 4 file lines and 3 scored photos, depend on exactly
    // these files.
    void initTestCase()
    {
        register_score_types();
        // The default memory budget depends on the machine; the tool inherits this one.
        qputenv("TARNOVEL_MEMORY_BUDGET_MB", "1024");
        QVERIFY(root.isValid());
        QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool));
        const QDir base(root.path());
        QVERIFY(base.mkpath(QStringLiteral("work/data")));
        QVERIFY(base.mkpath(QStringLiteral("work/models")));
        QVERIFY(base.mkpath(QStringLiteral("images")));
        work = base.filePath(QStringLiteral("work"));
        images = base.filePath(QStringLiteral("images"));
        // Linked under the name and relative path at which the tool looks for its detector;
        // missing_face_detector_is_refused leaves this step out in its own folder.
        QVERIFY(QFile::link(QStringLiteral(TARNOVEL_CASCADE_FILE),
                            QDir(work).filePath(QStringLiteral("data/haarcascade_frontalface_alt.xml"))));
        for (const QString& name :
             {QStringLiteral("anne_helene.jpg"), QStringLiteral("Alimehemet.jpg"), QStringLiteral("2008_007676.jpg")}) {
            TARNOVEL_QTEST_DATA(photo, (QStringLiteral("photos/") + name).toStdString());
            QVERIFY(QFile::copy(photo, QDir(images).filePath(name)));
        }
        // The fourth file, which is no photo: it accounts for one message line in a run but never
        // for a score, a copy or a sidecar.
        QVERIFY(test_support::write_file(QDir(images).filePath(QStringLiteral("notes.txt")), "not a photo"));
        QVERIFY(test_support::write_file(QDir(work).filePath(tiny_param), tiny_structure));
        QVERIFY(test_support::write_file(QDir(work).filePath(tiny_bin), tiny_weights()));
        // The network comes from config.ini when the command line does not name it.
        QVERIFY(
            test_support::write_file(QDir(work).filePath(QStringLiteral("config.ini")),
                                     QStringLiteral("[model]\nparam=%1\nbin=%2\n").arg(tiny_param, tiny_bin).toUtf8()));
    }

    void init()
    {
        // Static, so the number goes on rising between calls: output-1, output-2 and so on. Copies
        // left by one case would otherwise upset the file counts of the next.
        static int index = 0;
        output = QDir(root.path()).filePath(QStringLiteral("output-%1").arg(++index));
        QVERIFY(QDir().mkpath(output));
    }

    void prints_the_window_lines_and_writes_the_ranking()
    {
        const QString csv = QDir(root.path()).filePath(QStringLiteral("ranking.csv"));
        // Names no model, so this run also shows that the paths are taken from config.ini.
        const ToolRun run = run_tool({QStringLiteral("--images"), images, QStringLiteral("--output"), output,
                                      QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--csv"), csv});
        QVERIFY2(run.exit_code == 0, qPrintable(run.errors));
        QVERIFY(run.errors.isEmpty()); // no progress bar when stderr is not a terminal

        ScoreTable table;
        // Scores the same folder a second time within the test and fills `table` on the way.
        // Comparing whole lists checks the order and the wording of the lines along with the
        // scores they carry.
        const QStringList expected = window_lines(2, table);
        QCOMPARE(run.lines, expected);
        QCOMPARE(table.size(), 3);
        // Four files in the folder, one line announcing the copying, two copied photos and the
        // closing line: 8 in all.
        QCOMPARE(run.lines.size(), 4 + 1 + 2 + 1);

        QFile csv_file(csv);
        QVERIFY(csv_file.open(QIODevice::ReadOnly));
        const RankedList ranked = rank_scores(table);
        // Compared byte for byte, so separators and line ends count as well as the order.
        QCOMPARE(csv_file.readAll(), ranking_csv(ranked));
        // Hidden files are listed too, so a leftover file whose name starts with a dot would make
        // the count differ from 2.
        QCOMPARE(QDir(output).entryList(QDir::Files | QDir::Hidden).size(), 2);
        QVERIFY(QFileInfo::exists(QDir(output).filePath(ranked[0].name)));
        QVERIFY(QFileInfo::exists(QDir(output).filePath(ranked[1].name)));
    }

    void without_settings_the_default_model_paths_apply()
    {
        // A new folder without config.ini, so neither settings nor options name a model. The error
        // must then name the default path, which does not exist here.
        const QString bare = QDir(root.path()).filePath(QStringLiteral("bare_work"));
        QVERIFY(QDir().mkpath(bare));
        QProcess process;
        process.setWorkingDirectory(bare);
        process.start(tool, {QStringLiteral("--images"), images, QStringLiteral("--output"), output,
                             QStringLiteral("--count"), QStringLiteral("1")});
        QVERIFY(process.waitForFinished(600000));
        QCOMPARE(process.exitCode(), 1);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains(QLatin1String("models/model.ncnn.param")), qPrintable(errors));
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    void missing_face_detector_is_refused()
    {
        const QString no_data = QDir(root.path()).filePath(QStringLiteral("work_without_detector"));
        // Makes models/ but no data/. With the structure and weights in place and named on the
        // command line, the detector file is the one thing the tool lacks.
        QVERIFY(QDir().mkpath(no_data + QStringLiteral("/models")));
        QVERIFY(test_support::write_file(QDir(no_data).filePath(tiny_param), tiny_structure));
        QVERIFY(test_support::write_file(QDir(no_data).filePath(tiny_bin), tiny_weights()));
        QProcess process;
        process.setWorkingDirectory(no_data);
        process.start(tool, {QStringLiteral("--images"), images, QStringLiteral("--output"), output,
                             QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--param"), tiny_param,
                             QStringLiteral("--bin"), tiny_bin});
        QVERIFY(process.waitForFinished(600000));
        QCOMPARE(process.exitCode(), 1);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains(QLatin1String("haarcascade_frontalface_alt.xml")), qPrintable(errors));
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    void model_options_override_the_settings()
    {
        // config.ini in `work` names a usable structure file, so an error about
        // missing_model.param shows that the option won. The expected status is 1, not the 2 that
        // the bad-count rows expect, so a count of 0 has to pass as valid.
        const ToolRun run =
            run_tool({QStringLiteral("--images"), images, QStringLiteral("--output"), output, QStringLiteral("--count"),
                      QStringLiteral("0"), QStringLiteral("--param"), QStringLiteral("missing_model.param")});
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.errors.contains(QLatin1String("missing_model.param")), qPrintable(run.errors));
        QVERIFY(run.lines.isEmpty());
    }

    // Found before the first photo is scored: one line, exit 1, nothing written (no sidecar either).
    void unusable_output_folder_is_refused_before_work()
    {
        // The parent exists and this last part does not, so the tool must not quietly create it.
        // --xmp is given because sidecars beside the photos would betray that scoring had begun.
        const QString missing = QDir(output).filePath(QStringLiteral("missing_output_folder"));
        const ToolRun run = run_tool({QStringLiteral("--images"), images, QStringLiteral("--output"), missing,
                                      QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--xmp")});
        QCOMPARE(run.exit_code, 1);
        QVERIFY(run.lines.isEmpty());
        QVERIFY2(run.errors.contains(missing), qPrintable(run.errors));
        QVERIFY(QDir(images).entryList({QStringLiteral("*.xmp")}, QDir::Files).isEmpty());
    }

    // Each row holds a command line, the exit status and a text that stderr must contain. Status 1
    // stands for files or folders that cannot be used, 2 for a command line that cannot be
    // understood.
    void refuses_what_it_cannot_use_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("named");
        const QString missing_images = QDir(root.path()).filePath(QStringLiteral("missing_images_folder"));
        const QString note = QDir(images).filePath(QStringLiteral("notes.txt"));
        const QString truncated = QDir(root.path()).filePath(QStringLiteral("truncated_structure.param"));
        // The header promises three layers and three blobs, but a single layer follows.
        QVERIFY(test_support::write_file(truncated, "7767517\n3 3\nInput in0 0 1 in0\n"));
        // Shared by the rows and never created. As this folder is missing too, the expected text
        // makes sure that the row's own problem is the one reported, and the test can check
        // afterwards that no folder appeared.
        const QString out = QDir(root.path()).filePath(QStringLiteral("unused_output"));
        QTest::newRow("missing image folder")
            << QStringList{QStringLiteral("--images"), missing_images,     QStringLiteral("--output"), out,
                           QStringLiteral("--count"),  QStringLiteral("1")}
            << 1 << missing_images;
        QTest::newRow("image folder is a file")
            << QStringList{QStringLiteral("--images"), note, QStringLiteral("--output"), out, QStringLiteral("--count"),
                           QStringLiteral("1")}
            << 1 << note;
        QTest::newRow("truncated structure file") << QStringList{QStringLiteral("--images"), images,
                                                                 QStringLiteral("--output"), out,
                                                                 QStringLiteral("--count"),  QStringLiteral("1"),
                                                                 QStringLiteral("--param"),  truncated}
                                                  << 1 << truncated;
        QTest::newRow("missing weights file")
            << QStringList{QStringLiteral("--images"), images,
                           QStringLiteral("--output"), out,
                           QStringLiteral("--count"),  QStringLiteral("1"),
                           QStringLiteral("--bin"),    QStringLiteral("missing_weights.bin")}
            << 1 << QStringLiteral("missing_weights.bin");
        // Opening a FIFO for reading blocks until something opens it for writing, which nothing
        // does here. The tool therefore has to look at the kind of file before it opens it, or
        // this row would hang.
        const QString fifo = QDir(root.path()).filePath(QStringLiteral("structure.fifo"));
        // mkfifo fails when the path already exists, so an older one is removed first.
        QFile::remove(fifo);
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        const QString folder = QDir(root.path()).filePath(QStringLiteral("a_folder.param"));
        QDir().mkpath(folder);
        // Two layers that enlarge the picture to 16000 by 16000. Three channels of 4-byte floats
        // make 3 * 16000 * 16000 * 4 = 3072000000 bytes, far above the 1024 MiB that initTestCase
        // sets, though the file itself is tiny.
        const QString hungry = QDir(root.path()).filePath(QStringLiteral("memory_hungry.param"));
        QVERIFY(test_support::write_file(
            hungry, "7767517\n2 2\nInput in0 0 1 in0\nInterp up 1 1 in0 out0 0=2 3=16000 4=16000\n"));
        // Neither layer of the hungry network has weights, so an empty file is enough and memory
        // remains the only reason to refuse.
        const QString no_weights = QDir(root.path()).filePath(QStringLiteral("no_weights.bin"));
        QVERIFY(test_support::write_file(no_weights, QByteArray()));
        QTest::newRow("structure is a FIFO") << QStringList{QStringLiteral("--images"), images,
                                                            QStringLiteral("--output"), out,
                                                            QStringLiteral("--count"),  QStringLiteral("1"),
                                                            QStringLiteral("--param"),  fifo}
                                             << 1 << fifo + QString::fromUtf8("加载失败：不是普通文件（是命名管道）");
        QTest::newRow("structure is a folder") << QStringList{QStringLiteral("--images"), images,
                                                              QStringLiteral("--output"), out,
                                                              QStringLiteral("--count"),  QStringLiteral("1"),
                                                              QStringLiteral("--param"),  folder}
                                               << 1 << folder + QString::fromUtf8("加载失败：是一个文件夹，不是文件");
        // This device never reaches an end of file, so reading it whole would not finish. Like the
        // FIFO, it must be refused by its kind.
        QTest::newRow("weights are /dev/zero")
            << QStringList{QStringLiteral("--images"), images,
                           QStringLiteral("--output"), out,
                           QStringLiteral("--count"),  QStringLiteral("1"),
                           QStringLiteral("--bin"),    QStringLiteral("/dev/zero")}
            << 1 << QString::fromUtf8("/dev/zero加载失败：不是普通文件（是字符设备）");
        // The Interp's 3072000000 bytes with the 602112-byte input: 2930.3 MiB, said as 2931.
        QTest::newRow("model needs more memory than the budget")
            << QStringList{QStringLiteral("--images"), images,
                           QStringLiteral("--output"), out,
                           QStringLiteral("--count"),  QStringLiteral("1"),
                           QStringLiteral("--param"),  hungry,
                           QStringLiteral("--bin"),    no_weights}
            << 1 << QString::fromUtf8("至少需要2931 MiB内存，超过内存预算1024 MiB");
        QTest::newRow("no count") << QStringList{QStringLiteral("--images"), images, QStringLiteral("--output"), out}
                                  << 2 << QStringLiteral("--count");
        QTest::newRow("count not a number") << QStringList{QStringLiteral("--images"), images,
                                                           QStringLiteral("--output"), out,
                                                           QStringLiteral("--count"),  QStringLiteral("many")}
                                            << 2 << QStringLiteral("many");
        QTest::newRow("negative count") << QStringList{QStringLiteral("--images"), images,
                                                       QStringLiteral("--output"), out,
                                                       QStringLiteral("--count"),  QStringLiteral("-1")}
                                        << 2 << QStringLiteral("-1");
        // Gives no other option at all, so the message has to be about the unknown one and not
        // about the missing folders or count.
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--fast")} << 2 << QStringLiteral("fast");
    }

    void refuses_what_it_cannot_use()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_code);
        QFETCH(QString, named);
        // Runs in `work`, so whatever a row leaves out, such as --bin, can come from a valid
        // config.ini and does not add a second problem.
        const ToolRun run = run_tool(arguments);
        QCOMPARE(run.exit_code, exit_code);
        QVERIFY2(run.errors.contains(named), qPrintable(run.errors));
        // An empty stdout shows that the refusal came before the first photo's line.
        QVERIFY(run.lines.isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(root.path()).filePath(QStringLiteral("unused_output"))));
    }

    // The two rows cover both naming schemes, each with a sidecar already written by an editor.
    // The darktable key points into a nested list, which a careless rewrite of the file would
    // lose; the Lightroom file brings a label of its own.
    void xmp_sidecars_carry_the_ranking_data()
    {
        QTest::addColumn<QString>("naming");
        QTest::addColumn<QString>("suffix");         // how a sidecar's name follows its photo's
        QTest::addColumn<QByteArray>("editor_file"); // what an editor left beside the second photo
        QTest::addColumn<QString>("kept_key");       // a property of that file that must survive
        QTest::addColumn<QString>("kept_value");
        QTest::newRow("darktable, photo.jpg.xmp")
            << QStringLiteral("full") << QStringLiteral(".jpg.xmp") << darktable_sidecar
            << QStringLiteral("Xmp.darktable.history[2]/darktable:operation") << QStringLiteral("sharpen");
        QTest::newRow("Lightroom, photo.xmp") << QStringLiteral("stem") << QStringLiteral(".xmp") << lightroom_sidecar
                                              << QStringLiteral("Xmp.crs.Exposure2012") << QStringLiteral("+0.50");
    }

    void xmp_sidecars_carry_the_ranking()
    {
        QFETCH(QString, naming);
        QFETCH(QString, suffix);
        QFETCH(QByteArray, editor_file);
        QFETCH(QString, kept_key);
        QFETCH(QString, kept_value);
        // Each row gets its own folder, shoot-full or shoot-stem, because sidecars are written
        // beside the photos. Using copies keeps the shared `images` free of them.
        const QString shoot = QDir(root.path()).filePath(QStringLiteral("shoot-") + naming);
        QVERIFY(QDir().mkpath(shoot));
        const QStringList photo_names{QStringLiteral("anne_helene.jpg"), QStringLiteral("Alimehemet.jpg"),
                                      QStringLiteral("2008_007676.jpg")};
        QMap<QString, QByteArray> hashes;
        for (const QString& name : photo_names) {
            QVERIFY(QFile::copy(QDir(images).filePath(name), QDir(shoot).filePath(name)));
            hashes.insert(name, file_hash(QDir(shoot).filePath(name)));
        }
        QVERIFY(test_support::write_file(QDir(shoot).filePath(QStringLiteral("notes.txt")), "not a photo"));
        // The suffix replaces the photo's extension: Alimehemet.jpg gives Alimehemet.jpg.xmp in
        // the full scheme and Alimehemet.xmp in the stem scheme.
        const auto sidecar_of = [&](const QString& photo) {
            return QDir(shoot).filePath(QFileInfo(photo).completeBaseName() + suffix);
        };
        const QString& edited = photo_names[1];
        // Written before the run, so the tool meets an existing sidecar for this photo and has to
        // merge into it, while the other two get new ones.
        QVERIFY(test_support::write_file(sidecar_of(edited), editor_file));

        const QString csv = QDir(root.path()).filePath(QStringLiteral("xmp-ranking-%1.csv").arg(naming));
        // Passes --count and --xmp-name in the "name=value" form, where other cases use two
        // separate arguments for the count.
        const ToolRun run = run_tool({QStringLiteral("--images"), shoot, QStringLiteral("--output"), output,
                                      QStringLiteral("--count=1"), QStringLiteral("--csv"), csv,
                                      QStringLiteral("--xmp"), QStringLiteral("--xmp-name=") + naming});
        QVERIFY2(run.exit_code == 0, qPrintable(run.errors + run.lines.join(QLatin1Char('\n'))));

        // The ranking as the tool wrote it: rank 1 is the pick, the two others share the rest.
        QFile csv_file(csv);
        QVERIFY(csv_file.open(QIODevice::ReadOnly));
        const QStringList rows =
            QString::fromUtf8(csv_file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // One header row and three photos. The header sits at index 0, so rows[rank] is the photo
        // of that rank.
        QCOMPARE(rows.size(), 4);
        // Indexed by rank - 1: the pick gets 4, the second photo 3 and the last 2.
        const QStringList expected_ratings{QStringLiteral("4"), QStringLiteral("3"), QStringLiteral("2")};
        for (int rank = 1; rank <= 3; ++rank) {
            // Takes the second field by splitting at commas. That is enough here because none of
            // the three photo names contains a comma or a quote.
            const QString name = rows[rank].section(QLatin1Char(','), 1, 1);
            const QMap<QString, QString> read_back = sidecar_properties(sidecar_of(name));
            QCOMPARE(read_back.value(QStringLiteral("Xmp.xmp.Rating")), expected_ratings[rank - 1]);
            const QString label = read_back.value(QStringLiteral("Xmp.xmp.Label"));
            // The editor's own label ("Red" in the Lightroom file) stays, on a pick too.
            const QString users = xmp_properties(editor_file).value(QStringLiteral("Xmp.xmp.Label"));
            if (rank == 1) {
                // Which photo wins is up to the model, so both outcomes are allowed for: a pick
                // that already had a label keeps it, and a pick without one becomes "Green".
                QCOMPARE(label, name == edited && !users.isEmpty() ? users : QStringLiteral("Green"));
            } else {
                // Only the editor's own label ("Red" in the Lightroom file) may be there.
                QVERIFY2(label.isEmpty() || (name == edited && label == QStringLiteral("Red")), qPrintable(label));
            }
        }
        const QMap<QString, QString> edited_now = sidecar_properties(sidecar_of(edited));
        QCOMPARE(edited_now.value(kept_key), kept_value);
        const QMap<QString, QString> before = xmp_properties(editor_file);
        // Shows that the kept property came from the editor's file and was not something the tool
        // added.
        QVERIFY(before.contains(kept_key));
        // Apart from the two properties the tool sets, the editor's values must read back
        // unchanged. A property that was dropped reads as an empty string and so differs from any
        // value that was not empty.
        for (const QString& key : before.keys()) {
            if (key != QLatin1String("Xmp.xmp.Rating") && key != QLatin1String("Xmp.xmp.Label")) {
                QCOMPARE(edited_now.value(key), before.value(key));
            }
        }
        for (const QString& name : photo_names) {
            // The ranking belongs in the sidecars, so the photos' own bytes must be the same as
            // before the run.
            QCOMPARE(file_hash(QDir(shoot).filePath(name)), hashes.value(name));
        }
        // Checked under both naming schemes, as the note has no score to record.
        QVERIFY(!QFileInfo::exists(QDir(shoot).filePath(QStringLiteral("notes.txt.xmp"))));
        QVERIFY(!QFileInfo::exists(QDir(shoot).filePath(QStringLiteral("notes.xmp"))));
    }

    // With the model's path in config.ini a FIFO, the tool still ends at once.
    void fifo_in_the_settings_ends_at_once()
    {
        // Has no data/ folder either, so the message about the FIFO must appear even though the
        // detector is missing as well.
        const QString fifo_work = QDir(root.path()).filePath(QStringLiteral("work_with_fifo_model"));
        QVERIFY(QDir().mkpath(fifo_work + QStringLiteral("/models")));
        QVERIFY(::mkfifo(QFile::encodeName(fifo_work + QStringLiteral("/models/fifo.param")).constData(), 0600) == 0);
        // The weights are an ordinary file, which leaves the structure path as the only unusable
        // one in config.ini.
        QVERIFY(test_support::write_file(QDir(fifo_work).filePath(tiny_bin), tiny_weights()));
        QVERIFY(test_support::write_file(
            QDir(fifo_work).filePath(QStringLiteral("config.ini")),
            QStringLiteral("[model]\nparam=models/fifo.param\nbin=%1\n").arg(tiny_bin).toUtf8()));
        QProcess process;
        process.setWorkingDirectory(fifo_work);
        process.start(tool, {QStringLiteral("--images"), images, QStringLiteral("--output"), output,
                             QStringLiteral("--count"), QStringLiteral("1")});
        // Twenty seconds instead of the ten minutes used elsewhere, because hanging is the very
        // failure looked for and no photo should be scored.
        const bool ended = process.waitForFinished(20000);
        // The outcome is kept in `ended` and checked after the process has been stopped; failing
        // at once would leave a blocked tool to the destructor.
        if (!ended) {
            process.kill();
            process.waitForFinished(10000);
        }
        QVERIFY2(ended, "tarnovel-batch blocked on a FIFO named in config.ini");
        QCOMPARE(process.exitCode(), 1);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        // The path is expected as config.ini spells it, relative to the working directory.
        QVERIFY2(errors.contains(QString::fromUtf8("models/fifo.param加载失败：不是普通文件（是命名管道）")),
                 qPrintable(errors));
    }

    // A model that loads but fails on every photo: every photo's line, "已完成!", then one line on
    // stderr and exit status 4.
    void model_that_fails_every_photo_exits_4_data()
    {
        QTest::addColumn<int>("outputs");
        QTest::addColumn<float>("bias");
        QTest::addColumn<QString>("photo_line"); // what follows the photo's name
        // Here the number of outputs is the fault, so the bias may be any ordinary number.
        QTest::newRow("three output values") << 3 << 1.0f << QString::fromUtf8("无法评分：模型输出不是1个值!");
        // The structure is valid with its single output, but adding a NaN bias makes the result
        // NaN whatever the picture holds.
        QTest::newRow("output not a number")
            << 1 << std::nanf("") << QString::fromUtf8("评分失败：模型输出nan不是有效分数!");
    }

    void model_that_fails_every_photo_exits_4()
    {
        QFETCH(int, outputs);
        QFETCH(float, bias);
        QFETCH(QString, photo_line);
        // Absolute paths outside `work`, given as options, so the usable model named in config.ini
        // stays as it is for other cases.
        const QString param = QDir(root.path()).filePath(QStringLiteral("failing.param"));
        const QString bin = QDir(root.path()).filePath(QStringLiteral("failing.bin"));
        QVERIFY(test_support::write_file(param, failing_structure(outputs)));
        QVERIFY(test_support::write_file(bin, failing_weights(outputs, bias)));
        const ToolRun run =
            run_tool({QStringLiteral("--images"), images, QStringLiteral("--output"), output, QStringLiteral("--count"),
                      QStringLiteral("2"), QStringLiteral("--param"), param, QStringLiteral("--bin"), bin});
        // Differs from the 1 and 2 of the refusals: the tool did start work and went through the
        // folder.
        QCOMPARE(run.exit_code, 4);
        // Four lines for the files, the note included, and two more, of which the last is the
        // closing line.
        QCOMPARE(run.lines.size(), 4 + 2);
        QCOMPARE(run.lines.last(), finished_line());
        QCOMPARE(run.lines.filter(photo_line).size(), outputs == 3 ? 2 : 3); // the first is told in full
        // Exactly once, although the same cause struck three times.
        QCOMPARE(run.errors.count(QString::fromUtf8("没有一张图片评分成功")), 1);
        // Counts 3, not 4: the note failed because it is no photo, not because of the model.
        QVERIFY2(run.errors.contains(QString::fromUtf8("3张图片因模型或人脸检测文件的问题无法评分")),
                 qPrintable(run.errors));
        // Two picks were asked for, but without a score there is nothing to rank and so nothing to
        // copy.
        QVERIFY(QDir(output).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void help_explains_the_options()
    {
        // Succeeds without --count, whose absence alone ends with status 2, so help has to be
        // dealt with before the required options are checked.
        const ToolRun run = run_tool({QStringLiteral("--help")});
        QCOMPARE(run.exit_code, 0);
        const QString text = run.lines.join(QLatin1Char('\n'));
        for (const char* option : {"--images", "--output", "--count", "--param", "--bin", "--csv", "config.ini"}) {
            QVERIFY2(text.contains(QLatin1String(option)), option);
        }
    }
};

// Creates a QCoreApplication, which gives window_lines its event loop without needing a display.
// The .moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(BatchToolTest)
#include "batch_tool_test.moc"
