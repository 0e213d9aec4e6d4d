// Reading and writing one settings key.
#include "platform/settings_keys.h"

QString SettingKey::read(const QSettings& settings) const
{
    return settings.value(QLatin1String(key), QString::fromUtf8(fallback)).toString();
}

void SettingKey::write(QSettings& settings, const QString& value) const
{
    settings.setValue(QLatin1String(key), value);
}
