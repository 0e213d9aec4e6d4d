// Installs the build into a temporary prefix as a user or a package would, then uses it the way a
// desktop does: the launcher started from "/" prepares the user's own working folder and starts
// the window there; the installed batch tool scores a photo through that folder; the menu entry
// and the AppStream file pass their validators.
#include "tests/support/test_data.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// The build passes these paths in as string macros, so the test finds the build tree and the same
// CMake without arguments or environment variables.
const QString build_dir = QStringLiteral(TARNOVEL_BINARY_DIR);
const QString cmake = QStringLiteral(TARNOVEL_CMAKE_COMMAND);
// Base name shared by the menu entry and the AppStream file. The validator rows put it in front of
// ".desktop" and ".metainfo.xml", so both files have to be installed under this name.
const QString desktop_id = QStringLiteral("org.tarnovel.tarnovel");

struct Run
{
    // Stays -1 for a program that did not start, ran out of time or crashed, so a check for 0
    // fails in all of these cases.
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects both output streams. The given environment replaces the
// inherited one completely, so callers start from a copy of the system environment and change
// that. QProcess buffers the output while it waits, so a talkative program does not block on a
// full pipe.
Run run(const QString& program, const QStringList& arguments, const QString& folder,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    // False after ten minutes, but also when the program could not be started, so "did not finish"
    // covers a missing executable too.
    if (!process.waitForFinished(600000)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed, which would
        // otherwise happen while it still runs.
        process.waitForFinished(10000);
        result.err = QStringLiteral("did not finish");
        return result;
    }
    // The exit code means something only after a normal exit; a crash is turned into -1 here so
    // that it cannot pass for success.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

class InstallTest : public QObject
{
    Q_OBJECT

private:
    // Holds the prefix, the staging folder, the runtime folder and the home folders of the tests.
    // It is removed with the test object, so nothing below it needs cleaning up by hand.
    QTemporaryDir root;
    // Set once in initTestCase and then only read: the test functions share this one installation,
    // so a test that changed files in it would affect the ones after it.
    QString prefix;

    // Only builds the path and does not look whether the file exists; the callers check that.
    QString installed(const QString& relative) const { return QDir(prefix).filePath(relative); }

    // The environment a user whose home is `home` starts programs with.
    QProcessEnvironment user_environment(const QString& home, const QString& xdg_data_home, bool set_xdg) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        // Removed first so that a value from the tester's own session cannot leak into the rows
        // that want it unset. The separate flag keeps "unset" distinct from "set to an empty
        // string".
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        if (set_xdg) {
            environment.insert(QStringLiteral("XDG_DATA_HOME"), xdg_data_home);
        }
        // Without it, programs fall back to the configuration folder below HOME, which is where
        // the test looks for stray settings.
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(root.path()).filePath(QStringLiteral("runtime")));
        // Qt's offscreen platform lets the real window start on a machine without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

private slots:
    // Qt Test calls this before the other test functions and runs none of them if it fails, so
    // they may rely on a complete installation in prefix.
    void initTestCase()
    {
        QVERIFY(root.isValid());
        prefix = QDir(root.path()).filePath(QStringLiteral("prefix"));
        QVERIFY(QDir().mkpath(QDir(root.path()).filePath(QStringLiteral("runtime"))));
        // The runtime folder has to be accessible to its owner alone; Qt warns about other
        // permissions. They are set explicitly because those from mkpath depend on the umask.
        QFile::setPermissions(QDir(root.path()).filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const Run install =
            run(cmake, {QStringLiteral("--install"), build_dir, QStringLiteral("--prefix"), prefix}, root.path());
        QVERIFY2(install.exit_code == 0, qPrintable(install.out + install.err));
    }

    // Qt Test pairs this with the function of the same name without "_data" and runs that once for
    // each row.
    void installs_every_file_data()
    {
        QTest::addColumn<QString>("path");
        for (const char* path :
             {"bin/tarnovel", "bin/tarnovel-batch", "bin/tarnovel-model", "bin/tarnovel-detect",
              "libexec/tarnovel/tarnovel", "share/tarnovel/data/haarcascade_frontalface_alt.xml",
              "share/tarnovel/data/qt_zh_CN.qm", "share/tarnovel/data/qtbase_zh_CN.qm", "share/tarnovel/icon.ico",
              "share/tarnovel/models/model.ncnn.param", "share/tarnovel/models/model.ncnn.bin",
              "share/applications/org.tarnovel.tarnovel.desktop", "share/metainfo/org.tarnovel.tarnovel.metainfo.xml",
              "share/man/man1/tarnovel.1", "share/man/man1/tarnovel-batch.1", "share/man/man1/tarnovel-model.1",
              "share/man/man1/tarnovel-detect.1", "share/doc/tarnovel/LICENSE",
              "share/doc/tarnovel/THIRD-PARTY-NOTICES.md"}) {
            // The path serves as row name and as value, so a failure report names the file
            // concerned.
            QTest::newRow(path) << QString::fromLatin1(path);
        }
    }

    void installs_every_file()
    {
        QFETCH(QString, path);
#ifndef TARNOVEL_MAN_PAGES
        // Only the manual page rows are skipped; the other rows are still checked in a build
        // without help2man.
        if (path.startsWith(QLatin1String("share/man/"))) {
            QSKIP("help2man was not found when the build was configured, so there are no man pages (scripts/setup.sh "
                  "installs it)");
        }
#endif
        // QFileInfo follows symbolic links, so a linked file such as the cascade is judged by its
        // target, and a dangling link fails like a missing file.
        const QFileInfo info(installed(path));
        QVERIFY2(info.isFile() && info.size() > 0, qPrintable(info.filePath()));
        if (path.startsWith(QLatin1String("bin/")) || path.startsWith(QLatin1String("libexec/"))) {
            QVERIFY(info.isExecutable());
        }
        if (path.startsWith(QLatin1String("share/man/"))) {
            QFile page(info.filePath());
            QVERIFY(page.open(QIODevice::ReadOnly));
            const QByteArray text = page.readAll();
            // The page title has to match the file name: "share/man/man1/tarnovel-batch.1" has the
            // complete base name "tarnovel-batch", so ".TH TARNOVEL-BATCH" is looked for. The
            // first 300 bytes are shown on failure.
            QVERIFY2(text.contains(".TH " + QFileInfo(path).completeBaseName().toUpper().toUtf8()), text.left(300));
            // Hyphens may be escaped in the page source, so both spellings of the option are
            // accepted.
            QVERIFY(text.contains("\\-\\-help") || text.contains("-help"));
        }
    }

    void icons_are_drawn_at_their_sizes_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 22, 24, 32, 48, 64, 96, 128, 256, 512}) {
            QTest::newRow(qPrintable(QString::number(size))) << size;
        }
    }

    void icons_are_drawn_at_their_sizes()
    {
        QFETCH(int, size);
        // Both %1 are replaced by the one argument, so 16 gives "16x16". A missing or unreadable
        // file loads as a null image, whose size matches no row, so the comparison below fails for
        // it too.
        const QImage icon(installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/tarnovel.png").arg(size)));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
    }

    void destdir_is_honoured()
    {
        // DESTDIR is put in front of the whole install path, as package builds do. The process id
        // in the target keeps it from matching a folder that already exists, which would upset the
        // last check.
        const QString stage = QDir(root.path()).filePath(QStringLiteral("stage"));
        const QString target = QStringLiteral("/opt/tarnovel-install-test-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), stage);
        const Run install = run(cmake, {QStringLiteral("--install"), build_dir, QStringLiteral("--prefix"), target},
                                root.path(), environment);
        QVERIFY2(install.exit_code == 0, qPrintable(install.out + install.err));
        // Joined as plain strings on purpose: the target is absolute, and QDir::filePath would
        // return it unchanged and drop the staging folder.
        QVERIFY(QFileInfo(stage + target + QStringLiteral("/bin/tarnovel")).isExecutable());
        QVERIFY(QFileInfo(stage + target + QStringLiteral("/share/tarnovel/models/model.ncnn.bin")).isFile());
        // The real location must stay untouched; files there would mean that part of the
        // installation ignored DESTDIR.
        QVERIFY(!QFileInfo::exists(target));
    }

    void launcher_tells_its_version_and_help()
    {
        const Run version =
            run(installed(QStringLiteral("bin/tarnovel")), {QStringLiteral("--version")}, QStringLiteral("/"));
        QCOMPARE(version.exit_code, 0);
        // Compares the whole of standard output, newline included, so any extra line printed by
        // the launcher fails. The version is joined to the literal at compile time.
        QCOMPARE(version.out, QStringLiteral("tarnovel " TARNOVEL_VERSION "\n"));
        const Run help =
            run(installed(QStringLiteral("bin/tarnovel")), {QStringLiteral("--help")}, QStringLiteral("/"));
        QCOMPARE(help.exit_code, 0);
        QVERIFY(help.out.contains(QLatin1String("XDG_DATA_HOME")));
    }

    void launcher_starts_the_window_in_the_users_folder_data()
    {
        QTest::addColumn<QString>("xdg_data_home"); // relative to the home folder unless absolute
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("work"); // the folder expected, relative to the home folder
        QTest::newRow("XDG_DATA_HOME") << QStringLiteral("data") << true << QStringLiteral("data/tarnovel");
        QTest::newRow("no XDG_DATA_HOME") << QString() << false << QStringLiteral(".local/share/tarnovel");
        // The XDG base directory rules tell programs to ignore relative paths, so the folder
        // expected is the same as with the variable unset.
        QTest::newRow("relative XDG_DATA_HOME is ignored")
            << QStringLiteral("relative/data") << true << QStringLiteral(".local/share/tarnovel");
        // Three nested folders with a space, a command substitution, a leading dash, both kinds of
        // quote, backticks and a star. If the launcher let a shell evaluate the value again, the
        // touch commands would leave files named "pwned" or "pwned2", which are searched for at
        // the end.
        const QString odd = QStringLiteral("odd dir/$(touch pwned)/-x 'q\" `touch pwned2` *");
        QTest::newRow("shell characters in XDG_DATA_HOME") << odd << true << odd + QStringLiteral("/tarnovel");
    }

    void launcher_starts_the_window_in_the_users_folder()
    {
        QFETCH(QString, xdg_data_home);
        QFETCH(bool, set);
        QFETCH(QString, work);
        // Static, so it keeps counting from row to row: each row gets a fresh home (home-1, home-2
        // and so on) and cannot pass on links left by an earlier one.
        static int index = 0;
        const QString home = QDir(root.path()).filePath(QStringLiteral("home-%1").arg(++index));
        QVERIFY(QDir().mkpath(home));
        // The row value is made absolute below the home folder, for example "data" becomes
        // "<home>/data". Only a value starting with "relative" is handed over as it is, because
        // that row tests just this.
        const QString xdg =
            xdg_data_home.startsWith(QLatin1String("relative")) ? xdg_data_home : QDir(home).filePath(xdg_data_home);
        const QString expected_work = QDir(home).filePath(work);
        // The machine may already have such a file, so its state is recorded and compared
        // afterwards instead of demanding that it is absent.
        const bool root_had_settings = QFileInfo::exists(QStringLiteral("/config.ini"));

        QProcess window;
        window.setWorkingDirectory(QStringLiteral("/"));
        window.setProcessEnvironment(user_environment(home, xdg, set));
        window.start(installed(QStringLiteral("bin/tarnovel")), QStringList());
        QVERIFY(window.waitForStarted(30000));
        // The launcher replaces itself with the program, which then works in the user's folder.
        const QString cwd_link = QStringLiteral("/proc/%1/cwd").arg(window.processId());
        // The kernel's link names the resolved path of the program, so the expected path has to be
        // resolved too; the temporary folder may itself be reached through a link.
        const QString program = QFileInfo(installed(QStringLiteral("libexec/tarnovel/tarnovel"))).canonicalFilePath();
        // The process id stays the same when the launcher replaces itself, so this link moves from
        // the launcher's interpreter or binary to the installed program.
        const QString exe_link = QStringLiteral("/proc/%1/exe").arg(window.processId());
        // Ends as soon as the process has stopped or both links match, so an early crash does not
        // cost the full minute; the check after it tells the two outcomes apart. The QFileInfo
        // objects are made anew at each poll because they cache what they read, and the work
        // folder may not exist at first.
        const bool started = QTest::qWaitFor(
            [&] {
                return window.state() != QProcess::Running ||
                       (QFileInfo(exe_link).symLinkTarget() == program &&
                        QFileInfo(cwd_link).symLinkTarget() == QFileInfo(expected_work).canonicalFilePath());
            },
            60000);
        QVERIFY(started);
        QVERIFY2(window.state() == QProcess::Running, qPrintable(QString::fromUtf8(window.readAllStandardError())));
        // Up and still running a moment later: the window is shown and waits for the user.
        QTest::qWait(1000);
        QVERIFY2(window.state() == QProcess::Running, qPrintable(QString::fromUtf8(window.readAllStandardError())));
        window.terminate();
        // The files are examined only once the program has ended, so that they no longer change.
        // The exit status is left unchecked, since the program was told to stop by a signal.
        QVERIFY(window.waitForFinished(30000));

        for (const char* name : {"data/haarcascade_frontalface_alt.xml", "data/qt_zh_CN.qm", "models/model.ncnn.param",
                                 "models/model.ncnn.bin", "icon.ico"}) {
            const QFileInfo link(QDir(expected_work).filePath(QString::fromLatin1(name)));
            QVERIFY2(link.isSymLink(), name);
            // Both sides are resolved fully because the installed file can be a link itself: the
            // cascade leads on to a file of the system, and both paths have to end there.
            QCOMPARE(link.canonicalFilePath(),
                     QFileInfo(installed(QStringLiteral("share/tarnovel/") + QString::fromLatin1(name)))
                         .canonicalFilePath());
        }
        // Nothing the user did not ask for: no settings outside the folder, no command run
        // from the folder's name.
        QDirIterator everything(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                                QDirIterator::Subdirectories);
        while (everything.hasNext()) {
            const QString path = everything.next();
            // The odd folder names do not trip this check themselves: they end in "pwned)" and
            // "*", not in the bare names that touch would create.
            QVERIFY2(!path.endsWith(QLatin1String("pwned")) && !path.endsWith(QLatin1String("pwned2")),
                     qPrintable(path));
            // Leaves out the work folder with its contents and, by the second test, the folders
            // leading to it. With "<home>/.local/share/tarnovel" expected, "<home>/.local" is
            // passed over, while a "<home>/.config/tarnovel.conf" would be reported.
            if (!path.startsWith(expected_work) && !expected_work.startsWith(path)) {
                QVERIFY2(!path.contains(QLatin1String("config.ini")) &&
                             !path.contains(QLatin1String("tarnovel"), Qt::CaseInsensitive),
                         qPrintable(path));
            }
        }
        // The launcher was started in "/", so a command run from the folder's name could also have
        // left its file there.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/pwned")) && !QFileInfo::exists(QStringLiteral("/pwned2")));
        QCOMPARE(QFileInfo::exists(QStringLiteral("/config.ini")), root_had_settings);
    }

    // The window cannot be driven from outside without a display, so the photo is scored by the
    // installed batch tool in the folder the launcher prepared, with the settings and data it
    // finds there, as the window would.
    void installed_programs_score_a_photo_in_the_prepared_folder()
    {
        TARNOVEL_QTEST_DATA(photo, "photos/anne_helene.jpg");
        const QString home = QDir(root.path()).filePath(QStringLiteral("home-scoring"));
        const QString work = QDir(home).filePath(QStringLiteral(".local/share/tarnovel"));
        const QString photos = QDir(root.path()).filePath(QStringLiteral("photos"));
        const QString picked = QDir(root.path()).filePath(QStringLiteral("picked"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(photos) && QDir().mkpath(picked));
        QVERIFY(QFile::copy(photo, QDir(photos).filePath(QStringLiteral("portrait.jpg"))));

        // Started only to let the launcher set up the folder; the scoring below is done by the
        // batch tool.
        QProcess window;
        window.setWorkingDirectory(QStringLiteral("/"));
        window.setProcessEnvironment(user_environment(home, QString(), false));
        window.start(installed(QStringLiteral("bin/tarnovel")), QStringList());
        QVERIFY(window.waitForStarted(30000));
        // The icon serves as the sign that the folder is prepared. The check follows the link, so
        // a dangling one does not count. The window is then closed before the batch tool works in
        // the same folder.
        QVERIFY(
            QTest::qWaitFor([&] { return QFileInfo::exists(QDir(work).filePath(QStringLiteral("icon.ico"))); }, 60000));
        window.terminate();
        QVERIFY(window.waitForFinished(30000));

        // Uses the same home and environment as the launcher. With one photo in the folder and a
        // count of 1, that photo must be the one picked.
        const Run batch = run(installed(QStringLiteral("bin/tarnovel-batch")),
                              {QStringLiteral("--images"), photos, QStringLiteral("--output"), picked,
                               QStringLiteral("--count"), QStringLiteral("1")},
                              work, user_environment(home, QString(), false));
        QVERIFY2(batch.exit_code == 0, qPrintable(batch.out + batch.err));
        const QStringList lines = batch.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Checks the form of the line, not the score itself, so a changed model does not break
        // this test. The ending is a QStringLiteral because the character does not exist in
        // Latin-1.
        QVERIFY2(!lines.isEmpty() && lines.constFirst().startsWith(QLatin1String("portrait.jpg: ")) &&
                     lines.constFirst().endsWith(QStringLiteral("分")),
                 qPrintable(batch.out));
        QVERIFY(QFileInfo::exists(QDir(picked).filePath(QStringLiteral("portrait.jpg"))));
    }

    // The tools that only make files for the build stay there; Debian's own files are used
    // where Debian installs them.
    void build_tools_and_system_files_stay_out()
    {
        for (const char* tool : {"bin/tarnovel-measures-model", "bin/tarnovel-make-icon"}) {
            QVERIFY2(!QFileInfo::exists(installed(QString::fromLatin1(tool))), tool);
        }
        const QFileInfo cascade(installed(QStringLiteral("share/tarnovel/data/haarcascade_frontalface_alt.xml")));
        QVERIFY2(cascade.isSymLink(), qPrintable(cascade.filePath()));
        // The link must lead out of the prefix, so that the system's copy is used and none is
        // installed. Both paths are resolved first, or a link in the temporary folder's own path
        // could make an inside file look like an outside one.
        QVERIFY2(!cascade.canonicalFilePath().startsWith(QFileInfo(prefix).canonicalFilePath()),
                 qPrintable(cascade.canonicalFilePath()));
    }

    // Every man page was made in a UTF-8 locale (no run of question marks where the Chinese
    // lines are) and has the sections a reader looks for.
    void man_pages_are_whole_data()
    {
        QTest::addColumn<QString>("page");
        for (const char* page : {"tarnovel", "tarnovel-batch", "tarnovel-model", "tarnovel-detect"}) {
            QTest::newRow(page) << QStringLiteral("share/man/man1/%1.1").arg(QLatin1String(page));
        }
    }

    void man_pages_are_whole()
    {
        QFETCH(QString, page);
#ifndef TARNOVEL_MAN_PAGES
        QSKIP("help2man was not found when the build was configured, so there are no man pages (scripts/setup.sh "
              "installs it)");
#endif
        QFile file(installed(page));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(!text.contains(QLatin1String("??")), qPrintable(text));
        QStringList sections;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String(".SH "))) {
                // Skips the four characters of ".SH " and drops the quotes around names of several
                // words: .SH "EXIT STATUS" gives EXIT STATUS.
                sections << line.mid(4).remove(QLatin1Char('"'));
            }
        }
        const QStringList expected = {QStringLiteral("NAME"),        QStringLiteral("SYNOPSIS"),
                                      QStringLiteral("DESCRIPTION"), QStringLiteral("OPTIONS"),
                                      QStringLiteral("EXIT STATUS"), QStringLiteral("EXAMPLES"),
                                      QStringLiteral("SEE ALSO")};
        // Compares the full list, so a missing, additional or reordered section fails.
        QCOMPARE(sections, expected);
    }

    // No file of the installation names the folder it was built in (file names in assertion
    // messages, debug information, a usage line).
    void no_build_path_is_installed()
    {
        const QByteArray source = QByteArrayLiteral(TARNOVEL_SOURCE_DIR);
        // Looked for separately because the build folder need not lie inside the source folder.
        const QByteArray build = QByteArrayLiteral(TARNOVEL_BINARY_DIR);
        // Links are left out: they can lead to files outside the installation, such as the
        // system's cascade, whose contents are not the concern here.
        QDirIterator files(prefix, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        // Guards against passing without having looked: with an empty or wrong prefix the loop
        // would find no fault at all.
        int looked_at = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            const QByteArray bytes = file.readAll();
            QVERIFY2(!bytes.contains(source) && !bytes.contains(build), qPrintable(file.fileName()));
            ++looked_at;
        }
        QVERIFY(looked_at > 10);
    }

    // The installed tools from a folder that has nothing of theirs, for a user whose home is
    // empty or who has none: the data come from the installation, relative paths from the
    // folder they were started in, and nothing is written but the output named.
    void installed_tools_work_from_any_folder_data()
    {
        QTest::addColumn<bool>("has_home");
        QTest::newRow("HOME empty folder") << true;
        QTest::newRow("HOME unset") << false;
    }

    void installed_tools_work_from_any_folder()
    {
        QFETCH(bool, has_home);
        // A fixture of the repository, so that a clone alone runs this too.
        const QString photo = QStringLiteral(TARNOVEL_SOURCE_DIR "/tests/data/photos/anne_helene.jpg");
        // Each row has a folder of its own, since the listing at the end must show only what that
        // row produced.
        const QString base =
            QDir(root.path()).filePath(has_home ? QStringLiteral("anywhere-home") : QStringLiteral("anywhere-nohome"));
        // Made in both rows, even where HOME is then unset, so that the same final listing holds
        // for both.
        const QString home = QDir(base).filePath(QStringLiteral("home"));
        const QString caller = QDir(base).filePath(QStringLiteral("somewhere"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(caller + QStringLiteral("/shoot")) &&
                QDir().mkpath(caller + QStringLiteral("/picked")));
        QVERIFY(QFile::copy(photo, caller + QStringLiteral("/shoot/portrait.jpg")));
        QVERIFY(QFile::copy(photo, caller + QStringLiteral("/face.jpg")));
        QProcessEnvironment environment = user_environment(home, QString(), false);
        if (!has_home) {
            environment.remove(QStringLiteral("HOME"));
        }

        // All paths are relative, so the outputs checked below appear only if the tool resolves
        // them against the folder it was started in.
        const Run batch = run(installed(QStringLiteral("bin/tarnovel-batch")),
                              {QStringLiteral("--images"), QStringLiteral("shoot"), QStringLiteral("--output"),
                               QStringLiteral("picked"), QStringLiteral("--count"), QStringLiteral("1"),
                               QStringLiteral("--csv"), QStringLiteral("ranking.csv")},
                              caller, environment);
        QVERIFY2(batch.exit_code == 0, qPrintable(batch.out + batch.err));
        QVERIFY2(batch.out.startsWith(QLatin1String("portrait.jpg: ")), qPrintable(batch.out));
        QVERIFY(QFileInfo::exists(caller + QStringLiteral("/picked/portrait.jpg")));
        QVERIFY(QFileInfo::exists(caller + QStringLiteral("/ranking.csv")));

        const Run detect =
            run(installed(QStringLiteral("bin/tarnovel-detect")), {QStringLiteral("face.jpg")}, caller, environment);
        QVERIFY2(detect.exit_code == 0 && detect.out.startsWith(QLatin1String("face.jpg: ")),
                 qPrintable(detect.out + detect.err));
        // Without --param and --bin: the default network, from the installation.
        const Run model =
            run(installed(QStringLiteral("bin/tarnovel-model")), {QStringLiteral("info")}, caller, environment);
        // The tool reports the path of the network it describes, which shows that it took the file
        // from an installed share folder.
        QVERIFY2(model.exit_code == 0 && model.out.contains(QLatin1String("share/tarnovel/models/model.ncnn.param")),
                 qPrintable(model.out + model.err));

        // Nothing beyond what was named: the photos, the copy and the CSV.
        QStringList written;
        // Hidden and System make the listing include dot files and dangling links, so a stray
        // cache or settings file cannot go unnoticed.
        QDirIterator everything(base, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                                QDirIterator::Subdirectories);
        while (everything.hasNext()) {
            written << QDir(base).relativeFilePath(everything.next());
        }
        // QDirIterator gives no fixed order, so the list is sorted before it is compared. "home"
        // standing without any children in the expected list shows that the home folder stayed
        // empty.
        written.sort();
        QCOMPARE(written,
                 QStringList({QStringLiteral("home"), QStringLiteral("somewhere"), QStringLiteral("somewhere/face.jpg"),
                              QStringLiteral("somewhere/picked"), QStringLiteral("somewhere/picked/portrait.jpg"),
                              QStringLiteral("somewhere/ranking.csv"), QStringLiteral("somewhere/shoot"),
                              QStringLiteral("somewhere/shoot/portrait.jpg")}));
    }

    void validators_accept_the_desktop_files_data()
    {
        QTest::addColumn<QString>("validator");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::newRow("desktop-file-validate") << QStringLiteral("desktop-file-validate") << QStringList()
                                               << QStringLiteral("share/applications/%1.desktop").arg(desktop_id);
        // The option keeps the validator from fetching the links in the file, so the result does
        // not depend on a network connection.
        QTest::newRow("appstreamcli validate")
            << QStringLiteral("appstreamcli") << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net")}
            << QStringLiteral("share/metainfo/%1.metainfo.xml").arg(desktop_id);
    }

    void validators_accept_the_desktop_files()
    {
        QFETCH(QString, validator);
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        // Searches PATH and returns an empty string when the validator is absent, in which case
        // the row is skipped, not failed.
        const QString program = QStandardPaths::findExecutable(validator);
        if (program.isEmpty()) {
            QSKIP(qPrintable(validator + QStringLiteral(" is not installed (scripts/setup.sh installs it)")));
        }
        const Run check = run(program, arguments << installed(file), root.path());
        QVERIFY2(check.exit_code == 0, qPrintable(check.out + check.err));
        // The output is searched in addition to the exit code, so that a reported warning fails
        // the test even if the validator itself returns 0.
        QVERIFY2(!check.out.contains(QLatin1String("W:")) && !check.out.contains(QLatin1String("E:")),
                 qPrintable(check.out));
    }
};

// Only a QCoreApplication is created, so the test itself needs no display; the windows belong to
// the child processes.
QTEST_GUILESS_MAIN(InstallTest)
#include "install_test.moc"
