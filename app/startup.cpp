// The program's start-up: environment, application object, translation, the window and the
// event loop.
#include "app/startup.h"

#include "app/environment.h"
#include "platform/process_start.h"
#include "window/my_main_form.h"

#include <QApplication>
#include <QString>
#include <QTranslator>

int run_tarnovel(int& argc, char** argv)
{
    platform::prepare_scoring_process();
    clean_environment();
    // Only takes effect when set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);

    // Without the file the toolkit's own texts stay English; the program's texts are Chinese
    // either way, so a failed load is not worth a message.
    QTranslator translator;
    (void)translator.load(QStringLiteral("data/qt_zh_CN.qm"));
    QApplication::installTranslator(&translator);

    MyMainForm window;
    window.show();
    return QApplication::exec();
}
