// tarnovel-window-memory: builds the main window without a display, runs it over a folder as a
// user would (Start, then the copy and the preview), and prints the process's resident memory
// at start-up, its peak, and after the run once the window has sat idle for a moment: what the
// window keeps of a run's memory while it waits for the next one.
#include "cli/output_check.h"
#include "cli/qt_command_line.h"
#include "cli/version.h"
#include "platform/process_start.h"
#include "selection/message_lines.h"
#include "window/my_main_form.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTextStream>
#include <QThread>
#include <cstdio>

namespace {

// A "Key:   N kB" line of /proc/self/status, in MiB; -1 when it cannot be read.
double status_mib(const char* key)
{
    // The key is passed without its colon. With "VmRSS", a line reading "VmRSS:   51200 kB" gives
    // 51200 / 1024 = 50.0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The colon makes the match cover the whole field name, so a longer name that merely begins
    // with the key is passed over.
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            // Trimming drops the padding before the number, so the first piece after the split is
            // the digits and the unit falls away.
            return line.mid(prefix.size()).trimmed().split(' ').constFirst().toDouble() / 1024.0;
        }
    }
    return -1;
}

// The window's all_done() appends the finished line first, then fills the ranking and asks for the
// best photo, all in one call. Once this returns true between rounds of events, that photo's
// request is therefore already counted in preview_pending(). With an empty ranking nothing is
// requested and the preview does not hold up the end.
bool run_finished(const MyMainForm& window)
{
    return window.textBrowser->toPlainText().endsWith(finished_line());
}

// Lets the window handle its events for `ms` milliseconds.
void idle(int ms)
{
    // The time is checked before each round, so 0 returns at once without handling an event, and a
    // longer wait can overrun by about one round.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents returns as soon as the queue is empty, so without this sleep the loop
        // would keep a core busy.
        QThread::msleep(20);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // As the program itself starts.
    platform::prepare_scoring_process();
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnovel-window-memory"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tool_cli::version()));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs the Tarnovel window over a folder without a display (the model from config.ini or the "
                       "default paths, as in the program) and prints one line 'startup_mib=A peak_mib=B "
                       "idle_mib=C seconds=S': the resident memory once the window is shown, the peak of the "
                       "whole run, and the resident memory after the run once the window has been idle for "
                       "--idle seconds."));
    const QCommandLineOption images_option(QStringLiteral("images"), QStringLiteral("Image folder to run over."),
                                           QStringLiteral("dir"));
    const QCommandLineOption output_option(QStringLiteral("output"),
                                           QStringLiteral("Output folder the best photos are copied to."),
                                           QStringLiteral("dir"));
    const QCommandLineOption count_option(QStringLiteral("count"), QStringLiteral("How many photos to copy."),
                                          QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption idle_option(QStringLiteral("idle"),
                                         QStringLiteral("Seconds to wait after the run (default 2)."),
                                         QStringLiteral("s"), QStringLiteral("2"));
    const QCommandLineOption timeout_option(QStringLiteral("timeout"),
                                            QStringLiteral("Seconds to wait for the run (default 900)."),
                                            QStringLiteral("s"), QStringLiteral("900"));
    parser.addOptions({images_option, output_option, count_option, idle_option, timeout_option});
    if (const std::optional<int> done = tool_cli::parse_command_line(
            parser, QCoreApplication::arguments(),
            QStringLiteral("\nExit status: 0 measured; 1 the run did not end in time or the line could not be "
                           "written; 2 a command-line error.\n"))) {
        return *done;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return tool_cli::usage_error(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));
    }
    if (!parser.isSet(images_option) || !parser.isSet(output_option)) {
        return tool_cli::usage_error(QStringLiteral("--images DIR and --output DIR are required"));
    }
    // A failed conversion yields 0, which is a valid count and a valid idle time; only these flags
    // tell "abc" from "0".
    bool count_ok = false;
    bool idle_ok = false;
    bool timeout_ok = false;
    const int count = parser.value(count_option).toInt(&count_ok);
    const int idle_s = parser.value(idle_option).toInt(&idle_ok);
    const qint64 timeout_s = parser.value(timeout_option).toLongLong(&timeout_ok);
    if (!count_ok || count < 0 || count > 99) {
        return tool_cli::usage_error(QStringLiteral("--count needs a number from 0 to 99"));
    }
    // The upper bound also keeps the later conversion to milliseconds within an int: 3600 s is
    // 3,600,000 ms.
    if (!idle_ok || idle_s < 0 || idle_s > 3600) {
        return tool_cli::usage_error(QStringLiteral("--idle needs a number of seconds from 0 to 3600"));
    }
    if (!timeout_ok || timeout_s < 1) {
        return tool_cli::usage_error(QStringLiteral("--timeout needs a positive number of seconds"));
    }

    // Declared after the application object, so it is destroyed first, as widgets must be.
    MyMainForm window;
    window.show();
    // Showing the window leaves events queued; handling them first counts their memory as start-up
    // rather than as part of the run.
    idle(200);
    const double startup = status_mib("VmRSS");

    // The fields must keep these values until the run ends: the copy request and the preview read
    // them again later.
    window.inputtextEdit->setPlainText(parser.value(images_option));
    window.outputtextEdit->setPlainText(parser.value(output_option));
    window.spinBox->setValue(count);
    QElapsedTimer clock;
    clock.start();
    window.start();
    // The run has ended once its closing line is shown and the best photo is in the view.
    while (!run_finished(window) || window.preview_pending()) {
        if (clock.elapsed() > timeout_s * 1000) {
            // Returning destroys the window, which waits for its threads, so the process may exit
            // later than the timeout.
            QTextStream(stderr) << "tarnovel-window-memory: the run did not end in time\n";
            return 1;
        }
        // The workers' signals are queued to this thread, so without this call neither condition
        // of the loop would ever change.
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    // Taken before the idle wait, so the seconds cover the run and its preview only.
    const double seconds = double(clock.elapsed()) / 1000.0;
    idle(idle_s * 1000);

    // VmHWM is the kernel's high-water mark for the whole process, so the peak includes start-up.
    // A figure that could not be read prints as -1.0.
    const QString line = QStringLiteral("startup_mib=%1 peak_mib=%2 idle_mib=%3 seconds=%4\n")
                             .arg(startup, 0, 'f', 1)
                             .arg(status_mib("VmHWM"), 0, 'f', 1)
                             .arg(status_mib("VmRSS"), 0, 'f', 1)
                             .arg(seconds, 0, 'f', 2);
    std::fputs(line.toUtf8().constData(), stdout);
    return tool_cli::finish_output("tarnovel-window-memory", 0);
}
