// tarnovel-batch facing what a hostile or careless command line gives it: a CSV named over a
// photo, a copy or a foreign file, an output folder that cannot take the copies, a full disk.
// Each refused run ends before the first photo with one line and exit status 1, and the tree
// around the folders is byte for byte what it was.
#include "tests/batch/batch_harness.h"
#include "tests/selection/small_filesystem.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace batch_harness;

namespace {

// The folders of one case: `root` holds them all, so listing it shows anything written.
struct Scene
{
    QString root;
    QString images;
    QString output;
};

using Setup = std::function<QStringList(const Scene&)>; // prepares the scene, gives the arguments

} // namespace

Q_DECLARE_METATYPE(Setup)

class BatchSafetyTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir top;
    QString work;
    int scene_count = 0;

    Scene new_scene()
    {
        Scene scene;
        scene.root = QDir(top.path()).filePath(QStringLiteral("scene-%1").arg(++scene_count));
        scene.images = scene.root + QStringLiteral("/images");
        scene.output = scene.root + QStringLiteral("/output");
        QDir().mkpath(scene.images);
        QDir().mkpath(scene.output);
        // Not a decodable photo: the refusals come before any photo is read, and a run that
        // goes ahead has nothing to copy.
        write_file(scene.images + QStringLiteral("/jesper.jpg"), QByteArray(6000, '\x11'));
        write_file(scene.images + QStringLiteral("/notes.txt"), "my notes");
        return scene;
    }

    static QStringList base(const Scene& s)
    {
        return {QStringLiteral("--images"), s.images, QStringLiteral("--output"), s.output,
                QStringLiteral("--count=1")};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(top.isValid());
        work = QDir(top.path()).filePath(QStringLiteral("work"));
        write_tiny_network(work);
    }

    void refuses_before_work_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("as_root_too"); // false: root passes the permission check anyway
        QTest::newRow("csv over a photo of the image folder")
            << Setup([](const Scene& s) { return base(s) << QStringLiteral("--csv") << s.images + "/jesper.jpg"; })
            << QString::fromUtf8("已存在且不是排名文件") << true;
        QTest::newRow("csv over a foreign file") << Setup([](const Scene& s) {
            write_file(s.root + "/thesis.txt", "chapter one");
            return base(s) << QStringLiteral("--csv") << s.root + "/thesis.txt";
        }) << QString::fromUtf8("已存在且不是排名文件")
                                                 << true;
        QTest::newRow("csv over a copy from an earlier run") << Setup([](const Scene& s) {
            write_file(s.output + "/old_pick.jpg", "a copied photo");
            return base(s) << QStringLiteral("--csv") << s.output + "/old_pick.jpg";
        }) << QString::fromUtf8("已存在且不是排名文件") << true;
        QTest::newRow("csv named as a copy this run makes")
            << Setup([](const Scene& s) { return base(s) << QStringLiteral("--csv") << s.output + "/jesper.jpg"; })
            << QString::fromUtf8("会与复制到输出文件夹的图片冲突") << true;
        QTest::newRow("csv through a link to a photo") << Setup([](const Scene& s) {
            QFile::link(s.images + "/jesper.jpg", s.root + "/ranking.csv");
            return base(s) << QStringLiteral("--csv") << s.root + "/ranking.csv";
        }) << QString::fromUtf8("已存在且不是排名文件") << true;
        QTest::newRow("csv through a dangling link") << Setup([](const Scene& s) {
            QFile::link(s.root + "/elsewhere/planted.csv", s.root + "/ranking.csv");
            return base(s) << QStringLiteral("--csv") << s.root + "/ranking.csv";
        }) << QString::fromUtf8("是指向不存在的文件的符号链接")
                                                     << true;
        QTest::newRow("missing output folder") << Setup([](const Scene& s) {
            QDir(s.output).removeRecursively();
            return base(s);
        }) << QString::fromUtf8("不存在") << true;
        QTest::newRow("output folder is a file") << Setup([](const Scene& s) {
            QDir(s.output).removeRecursively();
            write_file(s.output, "a file");
            return base(s);
        }) << QString::fromUtf8("不是文件夹") << true;
        QTest::newRow("output folder not writable") << Setup([](const Scene& s) {
            ::chmod(QFile::encodeName(s.output).constData(), 0555);
            return base(s);
        }) << QString::fromUtf8("不可写入（没有权限）")
                                                    << false;
        QTest::newRow("image folder not listable") << Setup([](const Scene& s) {
            ::chmod(QFile::encodeName(s.images).constData(), 0300);
            return base(s);
        }) << QString::fromUtf8("无法列出（没有权限）")
                                                   << false;
    }

    void refuses_before_work()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, named);
        QFETCH(bool, as_root_too);
        if (!as_root_too && ::geteuid() == 0) {
            QSKIP("root passes permission checks; the read-only filesystem case covers it");
        }
        const Scene scene = new_scene();
        const QStringList arguments = setup(scene);
        const QMap<QString, QByteArray> before = tree(scene.root);
        const ToolRun run = run_tool(work, arguments);
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.out.isEmpty(), run.out.constData());
        QVERIFY2(run.errors.contains(named), qPrintable(run.errors));
        QCOMPARE(run.errors.count(QLatin1Char('\n')), 1);
        QCOMPARE(tree(scene.root), before);
        ::chmod(QFile::encodeName(scene.images).constData(), 0755);
        ::chmod(QFile::encodeName(scene.output).constData(), 0755);
    }

    void read_only_output_folder_is_refused()
    {
        SmallFilesystem small;
        QVERIFY(small.ok());
        if (small.full_error() != ENOSPC || !small.remount_read_only()) {
            QSKIP("no filesystem of the test's own to make read-only here");
        }
        const Scene scene = new_scene();
        const QStringList arguments{QStringLiteral("--images"), scene.images, QStringLiteral("--output"), small.path(),
                                    QStringLiteral("--count=1")};
        const QMap<QString, QByteArray> before = tree(scene.root);
        const ToolRun run = run_tool(work, arguments);
        QCOMPARE(run.exit_code, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.errors.contains(QString::fromUtf8("不可写入（文件系统是只读的）")), qPrintable(run.errors));
        QCOMPARE(tree(scene.root), before);
    }

    void the_csv_may_replace_what_it_may_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("csv");
        QTest::newRow("its own ranking") << Setup([](const Scene& s) {
            write_file(s.root + "/ranking.csv", "rank,file_name,score\r\n1,x.jpg,3.0\r\n");
            return base(s) << QStringLiteral("--csv") << s.root + "/ranking.csv";
        }) << QStringLiteral("ranking.csv");
        QTest::newRow("a foreign file with --force") << Setup([](const Scene& s) {
            write_file(s.root + "/thesis.txt", "chapter one");
            return base(s) << QStringLiteral("--force") << QStringLiteral("--csv") << s.root + "/thesis.txt";
        }) << QStringLiteral("thesis.txt");
        QTest::newRow("a new file") << Setup([](const Scene& s) {
            return base(s) << QStringLiteral("--csv") << s.root + "/new.csv";
        }) << QStringLiteral("new.csv");
    }

    void the_csv_may_replace_what_it_may()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, csv);
        const Scene scene = new_scene();
        const ToolRun run = run_tool(work, setup(scene));
        QVERIFY2(run.exit_code == 0, qPrintable(run.errors));
        QVERIFY(read_file(scene.root + QLatin1Char('/') + csv).startsWith("rank,file_name,score\r\n"));
    }

    // A second --xmp run over a folder (or any folder an editor manages): the photos' sidecars are
    // not failures; a stray .xmp of no photo still gets its line.
    void sidecars_of_the_photos_are_no_failures()
    {
        const Scene scene = new_scene();
        for (const QString& name : photo_names) {
            TARNOVEL_QTEST_DATA(photo, (QStringLiteral("photos/") + name).toStdString());
            QVERIFY(QFile::copy(photo, QDir(scene.images).filePath(name)));
        }
        // A Lightroom sidecar of one photo, a stray one of none.
        QVERIFY(
            write_file(scene.images + QStringLiteral("/Alimehemet.xmp"), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));
        QVERIFY(write_file(scene.images + QStringLiteral("/stray.xmp"), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));
        const QStringList arguments = base(scene) << QStringLiteral("--xmp");
        const ToolRun first = run_tool(work, arguments);
        QVERIFY2(first.exit_code == 0, qPrintable(first.errors + first.lines.join(QLatin1Char('\n'))));
        const ToolRun second = run_tool(work, arguments);
        QVERIFY2(second.exit_code == 0, qPrintable(second.errors + second.lines.join(QLatin1Char('\n'))));
        for (const ToolRun* run : {&first, &second}) {
            const QStringList failures = run->lines.filter(QStringLiteral(".xmp读取失败"));
            QCOMPARE(failures.size(), 1);
            QVERIFY2(failures[0].contains(QStringLiteral("stray.xmp")), qPrintable(failures[0]));
        }
        // The existing photo.xmp was updated, no photo.jpg.xmp made beside it.
        QVERIFY(!QFileInfo::exists(scene.images + QStringLiteral("/Alimehemet.jpg.xmp")));
        QVERIFY(read_file(scene.images + QStringLiteral("/Alimehemet.xmp")).contains("xmp:Rating"));
        QVERIFY(QFileInfo::exists(scene.images + QStringLiteral("/anne_helene.jpg.xmp")));
    }

    // Names with an escape sequence, a line break and bytes that are not UTF-8: stdout shows each
    // photo on one line with the control characters escaped; the CSV names each file exactly.
    void odd_names_print_safely_and_round_trip_through_the_csv()
    {
        const Scene scene = new_scene();
        QFile::remove(scene.images + QStringLiteral("/jesper.jpg"));
        QFile::remove(scene.images + QStringLiteral("/notes.txt"));
        const QList<QByteArray> names{QByteArray("\x1b]0;owned\x07\x1b[2Jtitle.jpg"), QByteArray("two\nlines.jpg"),
                                      QByteArray("caf\xe9.jpg")};
        for (int i = 0; i < names.size(); ++i) {
            TARNOVEL_QTEST_DATA(photo, (QStringLiteral("photos/") + photo_names[i]).toStdString());
            const QByteArray target = QFile::encodeName(scene.images) + '/' + names[i];
            QVERIFY(::link(QFile::encodeName(photo).constData(), target.constData()) == 0 ||
                    QFile::copy(photo, QFile::decodeName(target)));
        }
        const QString csv = scene.root + QStringLiteral("/ranking.csv");
        const ToolRun run = run_tool(work, base(scene) << QStringLiteral("--csv") << csv);
        QVERIFY2(run.exit_code == 0, qPrintable(run.errors));
        QVERIFY2(!run.out.contains('\x1b') && !run.out.contains('\x07') && !run.out.contains('\r'),
                 run.out.constData());
        // Three photo lines, "筛选图片复制中...", one copy line, "已完成!".
        QCOMPARE(run.lines.size(), 3 + 1 + 1 + 1);
        QVERIFY2(run.out.contains("\\x1b]0;owned\\x07\\x1b[2Jtitle.jpg"), run.out.constData());
        QVERIFY2(run.out.contains("two\\x0alines.jpg"), run.out.constData());

        const QList<QByteArray> rows = read_file(csv).split('\n');
        QVERIFY(rows[0].trimmed().endsWith(",file_name_bytes"));
        QSet<QByteArray> recovered;
        for (int i = 1; i < rows.size(); ++i) {
            if (!rows[i].trimmed().isEmpty()) {
                recovered.insert(QByteArray::fromPercentEncoding(rows[i].trimmed().split(',').last()));
            }
        }
        // The line break inside a quoted name splits a row here; its bytes column is on the next.
        for (const QByteArray& name : names) {
            QVERIFY2(recovered.contains(name), name.toPercentEncoding().constData());
            QVERIFY(::access((QFile::encodeName(scene.images) + '/' + name).constData(), R_OK) == 0);
        }
        // QTemporaryDir cannot remove a name that is not valid UTF-8.
        for (const QByteArray& name : names) {
            ::unlink((QFile::encodeName(scene.images) + '/' + name).constData());
            ::unlink((QFile::encodeName(scene.output) + '/' + name).constData());
        }
    }

    // Sidecars that are links, a FIFO, a huge file: each left alone with a line, the run ends, and
    // of the whole tree around the folders only the named outputs changed.
    void hostile_sidecars_change_nothing_outside_the_named_files()
    {
        const Scene scene = new_scene();
        QFile::remove(scene.images + QStringLiteral("/jesper.jpg"));
        for (const QString& name : photo_names) {
            TARNOVEL_QTEST_DATA(photo, (QStringLiteral("photos/") + name).toStdString());
            QVERIFY(QFile::copy(photo, QDir(scene.images).filePath(name)));
        }
        const QString elsewhere = scene.root + QStringLiteral("/elsewhere");
        QDir().mkpath(elsewhere);
        QVERIFY(write_file(elsewhere + QStringLiteral("/kept.xmp"), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/kept.xmp"),
                            scene.images + QStringLiteral("/anne_helene.jpg.xmp")));
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/planted.xmp"),
                            scene.images + QStringLiteral("/Alimehemet.jpg.xmp")));
        QVERIFY(::mkfifo(QFile::encodeName(scene.images + QStringLiteral("/2008_007676.jpg.xmp")).constData(), 0600) ==
                0);
        const QString csv = scene.root + QStringLiteral("/ranking.csv");
        QMap<QString, QByteArray> before = tree(scene.root);
        const ToolRun run = run_tool(work, base(scene) << QStringLiteral("--xmp") << QStringLiteral("--csv") << csv);
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.lines.filter(QStringLiteral("不是普通文件（是符号链接），未作改动")).size(), 2);
        QCOMPARE(run.lines.filter(QStringLiteral("不是普通文件（是命名管道），未作改动")).size(), 1);
        QMap<QString, QByteArray> after = tree(scene.root);
        // What the run was asked to write: the CSV and one copy.
        QVERIFY(after.remove(QStringLiteral("ranking.csv")) == 1);
        QCOMPARE(QDir(scene.output).entryList(QDir::Files | QDir::Hidden).size(), 1);
        after.remove(QStringLiteral("output/") + QDir(scene.output).entryList(QDir::Files).value(0));
        QCOMPARE(after, before);
    }

    void help_tells_the_rules()
    {
        const ToolRun run = run_tool(work, {QStringLiteral("--help")});
        QCOMPARE(run.exit_code, 0);
        for (const char* part : {"--force", "file_name_bytes", "unless the user set a label", "8 MiB"}) {
            QVERIFY2(run.out.contains(part), part);
        }
    }

    // The CSV on a full filesystem: the run says why on stderr, exits 1, and the ranking that was
    // there keeps every byte.
    void full_disk_keeps_the_old_csv()
    {
        SmallFilesystem small;
        QVERIFY(small.ok());
        if (small.full_error() != ENOSPC) {
            QSKIP("no small filesystem of the test's own here (the unit tests cover the writer)");
        }
        const Scene scene = new_scene();
        const QString csv = small.path() + QStringLiteral("/ranking.csv");
        const QByteArray old_csv = "rank,file_name,score\r\n1,x.jpg,3.0\r\n";
        QVERIFY(write_file(csv, old_csv));
        small.fill();
        const ToolRun run = run_tool(work, base(scene) << QStringLiteral("--csv") << csv);
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.errors.contains(QString::fromUtf8("设备上没有剩余空间")), qPrintable(run.errors));
        QCOMPARE(read_file(csv), old_csv);
        QCOMPARE(small.entries(), QStringList{QStringLiteral("ranking.csv")});
    }
};

QTEST_GUILESS_MAIN(BatchSafetyTest)
#include "batch_safety_test.moc"
