// The whole start-up, run in this process: a probe installed at application construction looks
// at the window once the event loop runs, then closes it.
#include "app/startup.h"
#include "window/my_main_form.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs the program's real start-up in this process and checks what a probe saw while it was
// running. The fixture prepares a temporary current folder and the environment, then arms the
// probe. Constructing the application object calls install_probe, whose timer fires in the event
// loop, fills `observed` and closes the window. The loop ends, run_program() returns, and only
// then do the tests read `observed`.
struct Observed
{
    bool window_found = false;
    bool window_visible = false;
    QSize window_size;
    QString window_title;
    // Starts as true, the wrong answer, so a probe that never ran cannot pass the check that the
    // variable is gone.
    bool plugin_path_set = true;
    QByteArray scale_factor;
    bool high_dpi = false;
    QString cancel_text;
};

Observed observed;
// Qt calls install_probe for every application object built in this process; the flag limits the
// probe to the time between SetUp and TearDown.
bool probe_armed = false;

void look_at_running_program()
{
    observed.plugin_path_set = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
    observed.scale_factor = qgetenv("QT_SCALE_FACTOR");
    observed.high_dpi = QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling);
    // A text of the toolkit's own, translated only when the Chinese file was loaded.
    observed.cancel_text = QCoreApplication::translate("QPlatformTheme", "Cancel");
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MyMainForm*>(widget)) {
            observed.window_found = true;
            observed.window_visible = window->isVisible();
            observed.window_size = window->size();
            observed.window_title = window->windowTitle();
            // The last window closing ends the loop, as for a user.
            window->close();
            return;
        }
    }
    // Without the window there is nothing to close, so the loop is ended here instead of leaving
    // the test waiting.
    QCoreApplication::exit(99);
}

void install_probe()
{
    if (probe_armed) {
        // The application object is still being constructed here and no window exists yet. A zero
        // timer delays the look until the event loop runs.
        QTimer::singleShot(0, &look_at_running_program);
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)

namespace {

class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_dir.isValid());
        previous_dir = QDir::currentPath();
        // The tests look for and create `data` by a relative path, so each starts in an empty
        // folder of its own.
        ASSERT_TRUE(QDir::setCurrent(work_dir.path()));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The value contains cv2, so the start-up has to remove this variable, while
        // QT_SCALE_FACTOR below has to survive.
        qputenv("QT_PLUGIN_PATH", QFile::encodeName(work_dir.filePath(QStringLiteral("cv2/qt/plugins"))));
        qputenv("QT_SCALE_FACTOR", "2");
        observed = Observed();
        probe_armed = true;
    }
    void TearDown() override
    {
        probe_armed = false;
        // Leaves the temporary folder before the destructor of work_dir deletes it.
        QDir::setCurrent(previous_dir);
        qunsetenv("QT_SCALE_FACTOR");
    }

    int run_program()
    {
        // argv needs writable characters, which a string literal does not offer.
        static char program_name[] = "tarnovel";
        char* argv[] = {program_name, nullptr};
        int argc = 1;
        return run_tarnovel(argc, argv);
    }

    QTemporaryDir work_dir;
    QString previous_dir;
};

TEST_F(StartupTest, WithoutDataFolderTheWindowStillShows)
{
    ASSERT_FALSE(QDir(QStringLiteral("data")).exists());

    EXPECT_EQ(run_program(), 0);

    EXPECT_TRUE(observed.window_found);
    EXPECT_TRUE(observed.window_visible);
    EXPECT_EQ(observed.window_size, QSize(800, 450));
    EXPECT_EQ(observed.window_title, QStringLiteral("Tarnovel"));
    EXPECT_FALSE(observed.plugin_path_set);
    EXPECT_EQ(observed.scale_factor, QByteArray("2"));
    EXPECT_TRUE(observed.high_dpi);
    EXPECT_EQ(observed.cancel_text, QStringLiteral("Cancel"));
}

TEST_F(StartupTest, ChineseTranslationIsInstalled)
{
    // qt_zh_CN.qm only names the per-module files, which must lie beside it.
    const QDir installed(QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    if (!installed.exists(QStringLiteral("qt_zh_CN.qm"))) {
        GTEST_SKIP() << "the toolkit's Chinese translation is not installed";
    }
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("data")));
    const QStringList files = installed.entryList({QStringLiteral("qt*_zh_CN.qm")}, QDir::Files);
    for (const QString& name : files) {
        ASSERT_TRUE(QFile::copy(installed.filePath(name), QStringLiteral("data/") + name));
    }

    EXPECT_EQ(run_program(), 0);

    EXPECT_TRUE(observed.window_visible);
    EXPECT_EQ(observed.cancel_text, QString::fromUtf8("取消"));
}

} // namespace
