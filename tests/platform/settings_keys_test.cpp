// The keys of the settings file: their defaults when the file lacks them, and what a write keeps.
#include "platform/settings_keys.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(SettingsKeys, DefaultsWhenAbsentAndValuesWhenWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file does not exist yet in the fresh folder, so the first reads can only return the
    // defaults.
    const QString file = QDir(dir.path()).filePath(QString::fromLatin1(settings_keys::file_name));
    {
        QSettings settings(file, QSettings::IniFormat);
        EXPECT_EQ(settings_keys::model_param.read(settings), QStringLiteral("models/model.ncnn.param"));
        EXPECT_EQ(settings_keys::model_bin.read(settings), QStringLiteral("models/model.ncnn.bin"));
        EXPECT_EQ(settings_keys::pic_path.read(settings), QString());
        settings_keys::output_path.write(settings, QStringLiteral("photos/输出"));
    }
    // The inner block has destroyed the first QSettings, which writes out pending changes, before
    // this one opens the file.
    QSettings settings(file, QSettings::IniFormat);
    EXPECT_EQ(settings_keys::output_path.read(settings), QStringLiteral("photos/输出"));
    // Reads by the literal key, so renaming it in settings_keys, which would orphan values in
    // existing files, fails here.
    EXPECT_EQ(settings.value(QStringLiteral("path/output_path")).toString(), QStringLiteral("photos/输出"));
}

} // namespace
