// The clean-up of the process environment that runs before the toolkit starts.
#include "app/environment.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

bool is_foreign_qt_variable(const QString& name, const QString& value)
{
    return name.startsWith(QLatin1String("QT_")) && value.contains(QLatin1String("cv2"));
}

void clean_environment()
{
    // A copy of the variables taken before the loop, so unsetting names from the process inside it
    // disturbs neither the name list nor the values still being read.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList names = environment.keys();
    for (const QString& name : names) {
        if (is_foreign_qt_variable(name, environment.value(name))) {
            qunsetenv(name.toLocal8Bit().constData());
        }
    }
}
