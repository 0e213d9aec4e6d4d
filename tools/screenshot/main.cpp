// tarnovel-screenshot: builds the main window without a display, optionally runs it over a
// folder, and saves a picture of it as PNG (for the README).
#include "cli/qt_command_line.h"
#include "cli/version.h"
#include "selection/message_lines.h"
#include "window/my_main_form.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTextStream>
#include <QThread>
#include <QTranslator>

namespace {

// Drives the real main window from the command line: it checks the options, fills the window's own
// fields, starts a run and pumps events until the run is over, then grabs the window into a PNG.
// There is no app.exec(), so the window makes progress only while main processes events. The end
// of a run is read from the text view, which must end with the same closing line that
// finished_line() supplies. Without a folder the freshly shown window is saved as it is.
bool run_finished(const MyMainForm& window)
{
    return window.textBrowser->toPlainText().endsWith(finished_line());
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // before that. A value chosen by the caller is kept, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt reads this attribute when the application object is created, so setting it any later
    // would have no effect.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnovel-screenshot"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tool_cli::version()));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Saves a picture of the Tarnovel window. With --images it first runs the window over that "
                       "folder (the model comes from config.ini or the default paths, as in the program) and "
                       "waits for the run to end."));
    const QCommandLineOption png_option(QStringLiteral("png"), QStringLiteral("The PNG file to write."),
                                        QStringLiteral("file"));
    const QCommandLineOption images_option(QStringLiteral("images"), QStringLiteral("Image folder to run over."),
                                           QStringLiteral("dir"));
    const QCommandLineOption output_option(QStringLiteral("output"),
                                           QStringLiteral("Output folder the best photos are copied to."),
                                           QStringLiteral("dir"));
    const QCommandLineOption count_option(QStringLiteral("count"), QStringLiteral("How many photos to copy."),
                                          QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption timeout_option(QStringLiteral("timeout"),
                                            QStringLiteral("Seconds to wait for the run (default 900)."),
                                            QStringLiteral("s"), QStringLiteral("900"));
    parser.addOptions({png_option, images_option, output_option, count_option, timeout_option});
    if (const std::optional<int> done = tool_cli::parse_command_line(
            parser, QCoreApplication::arguments(),
            QStringLiteral("\nExit status: 0 written; 1 the run did not end in time or the file could not be "
                           "written; 2 a command-line error.\n"))) {
        return *done;
    }
    // Every input is a named option, so a stray word, such as a folder given without --images, is
    // refused instead of being ignored.
    if (!parser.positionalArguments().isEmpty()) {
        return tool_cli::usage_error(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));
    }
    if (!parser.isSet(png_option)) {
        return tool_cli::usage_error(QStringLiteral("--png FILE is required"));
    }
    bool count_ok = false;
    bool timeout_ok = false;
    const int count = parser.value(count_option).toInt(&count_ok);
    const qint64 timeout_s = parser.value(timeout_option).toLongLong(&timeout_ok);
    // The conversion flag is checked along with the range because a failed conversion yields 0,
    // which would otherwise pass as a valid count.
    if (!count_ok || count < 0 || count > 99) {
        return tool_cli::usage_error(QStringLiteral("--count needs a number from 0 to 99"));
    }
    if (!timeout_ok || timeout_s < 1) {
        return tool_cli::usage_error(QStringLiteral("--timeout needs a positive number of seconds"));
    }

    QTextStream err(stderr);

    QTranslator translator;
    (void)translator.load(QStringLiteral("data/qt_zh_CN.qm"));
    // Installed before the window is built, so that texts translated during its construction can
    // already use it. If the file was not loaded, the translator is empty and the source texts
    // remain.
    QApplication::installTranslator(&translator);

    MyMainForm window;
    window.show();
    // Handles the events that showing the window has queued, so that layout and first painting are
    // done even when no run follows.
    QApplication::processEvents();

    if (parser.isSet(images_option)) {
        // The window takes its folders from these text fields, so they must be filled before
        // start(). Without --output the second one is set to an empty text.
        window.inputtextEdit->setPlainText(parser.value(images_option));
        window.outputtextEdit->setPlainText(parser.value(output_option));
        window.spinBox->setValue(count);
        window.start();
        QElapsedTimer clock;
        clock.start();
        // The limit is compared with elapsed milliseconds: the default of 900 s becomes 900000.
        const qint64 limit_ms = timeout_s * 1000;
        // The run has ended once its closing line is shown and the best photo is in the view.
        while (!run_finished(window) || window.preview_pending()) {
            // Tested on every turn, so a run that never shows its closing line, or a preview that
            // stays pending, ends with status 1 and no picture.
            if (clock.elapsed() > limit_ms) {
                err << "tarnovel-screenshot: the run did not end in time\n";
                return 1;
            }
            // This call stands in for the event loop: without it the closing line would never
            // reach the text view and the wait would always time out.
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            // A short pause keeps the loop from using a whole core while the run is working.
            QThread::msleep(20);
        }
        // One last round lets repaints queued by the final updates happen before the picture is
        // taken.
        QApplication::processEvents();
    }

    const QString png = parser.value(png_option);
    // The format is named explicitly, so the file is a PNG whatever its suffix. grab() renders the
    // widget itself and needs no visible screen.
    if (!window.grab().save(png, "PNG")) {
        err << "tarnovel-screenshot: cannot write " << png << '\n';
        return 1;
    }
    return 0;
}
