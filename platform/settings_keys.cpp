// Reading and writing one settings key.
#include "platform/settings_keys.h"

QString SettingKey::read(const QSettings& settings) const
{
    // A missing key gives the fallback, decoded as UTF-8.
    return settings.value(QLatin1String(key), QString::fromUtf8(fallback)).toString();
}

void SettingKey::write(QSettings& settings, const QString& value) const
{
    settings.setValue(QLatin1String(key), value);
}

bool SettingKey::read_flag(const QSettings& settings) const
{
    // Trimming and lower-casing let a hand-written " True " count as yes; empty text is no.
    const QString value = read(settings).trimmed().toLower();
    return value == QLatin1String("true") || value == QLatin1String("1") || value == QLatin1String("yes") ||
           value == QLatin1String("on");
}
