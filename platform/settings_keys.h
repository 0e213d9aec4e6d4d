// The keys of "config.ini" with their defaults, declared once for the window and the batch tool.
#pragma once

#include <QSettings>
#include <QString>

// One settings key and the value it has when the file does not hold it.
struct SettingKey
{
    const char* key;
    const char* fallback;

    QString read(const QSettings& settings) const;
    // The value as a yes/no ("true", "1", "yes", "on" in any case are yes; anything else no).
    bool read_flag(const QSettings& settings) const;
    void write(QSettings& settings, const QString& value) const;
};

namespace settings_keys {

// The settings file, relative to the working directory, in QSettings::IniFormat.
inline constexpr const char* file_name = "config.ini";

inline constexpr SettingKey pic_path{"path/pic_path", ""};
inline constexpr SettingKey output_path{"path/output_path", ""};
inline constexpr SettingKey model_param{"model/param", "models/model.ncnn.param"};
inline constexpr SettingKey model_bin{"model/bin", "models/model.ncnn.bin"};
// One frame per moment of a burst among the photos kept; written only by hand.
inline constexpr SettingKey distinct_moments{"selection/distinct_moments", "false"};

} // namespace settings_keys
