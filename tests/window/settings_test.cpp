// The two folder fields and "config.ini" across window instances: Browse stores, cancel stores
// empty, typed text is not stored, and awkward paths survive.
#include "window/my_main_form.h"
#include "window_fixture.h"

#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <memory>

namespace {

// A stand-in for the folder dialog that records how it was asked and gives a set answer.
struct FakeDialog
{
    // Left unset, this stays an empty string, so a FakeDialog with no answer behaves like a
    // cancelled dialog. The cancel test relies on that default.
    QString answer;
    int calls = 0;
    QWidget* parent = nullptr;
    QString caption;
    QString start_folder;

    // The returned function keeps a pointer to this object, not a copy of it. That lets a test
    // read calls and start_folder from the object it handed out, but the object must stay alive
    // for every click made while the window holds the function.
    MyMainForm::FolderChooser chooser()
    {
        return [this](QWidget* owner, const QString& title, const QString& dir) {
            ++calls;
            parent = owner;
            caption = title;
            start_folder = dir;
            return answer;
        };
    }
};

// The relative name resolves against the working directory, so this reads the file of the current
// test. A missing key and a key stored as empty both come back as an empty string; a test that has
// to tell them apart must use contains().
QString stored_value(const QString& key)
{
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    return settings.value(key).toString();
}

} // namespace

class SettingsTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void first_start_has_empty_fields();
    void browse_stores_and_restart_shows_data();
    void browse_stores_and_restart_shows();
    void cancel_stores_empty_data();
    void cancel_stores_empty();
    void typed_text_is_not_stored_data();
    void typed_text_is_not_stored();
    void model_keys_are_never_written();

private:
    std::unique_ptr<TemporaryWorkingDirectory> work_dir;
};

// Qt Test runs this before each test function and before each data row, so no row sees a
// config.ini left by the previous one. If the check fails, the test function is not run.
void SettingsTest::init()
{
    work_dir = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(work_dir->isValid());
}

// The windows are locals of the test functions and are gone by now. Resetting the pointer first
// restores the previous working directory, then deletes the temporary folder.
void SettingsTest::cleanup()
{
    work_dir.reset();
}

void SettingsTest::first_start_has_empty_fields()
{
    MyMainForm window;
    QCOMPARE(window.inputtextEdit->toPlainText(), QString());
    QCOMPARE(window.outputtextEdit->toPlainText(), QString());
}

// Each case runs through one of the two Browse buttons.
static void add_field_column()
{
    // The column name has to match the one given to QFETCH. True stands for picButton,
    // inputtextEdit and path/pic_path; false for outButton, outputtextEdit and path/output_path.
    QTest::addColumn<bool>("image_field");
}

static QPushButton* button_of(MyMainForm& window, bool image_field)
{
    return image_field ? window.picButton : window.outButton;
}

static QTextEdit* field_of(MyMainForm& window, bool image_field)
{
    return image_field ? window.inputtextEdit : window.outputtextEdit;
}

// The keys are written out here, so renaming one in the window makes these tests fail instead of
// quietly losing the folders users have stored.
static QString key_of(bool image_field)
{
    return image_field ? QStringLiteral("path/pic_path") : QStringLiteral("path/output_path");
}

void SettingsTest::browse_stores_and_restart_shows_data()
{
    add_field_column();
    QTest::addColumn<QString>("folder");
    // Plain, with spaces, non-ASCII, and with characters that have a meaning in INI files: a comma
    // separates list items and a semicolon starts a comment, so both must be escaped on writing to
    // come back unchanged.
    const QStringList folders{QStringLiteral("/home/user/photos"), QStringLiteral("/home/user/my photos/2024 trip"),
                              QString::fromUtf8("/home/用户/照片/毕业 典礼"), QStringLiteral("C:/Users/a;b,c=d#e")};
    for (const QString& folder : folders) {
        // The prefix keeps the two rows of one folder apart in the test output: four folders give
        // eight distinct rows.
        QTest::newRow(qPrintable(QStringLiteral("image:") + folder)) << true << folder;
        QTest::newRow(qPrintable(QStringLiteral("output:") + folder)) << false << folder;
    }
}

void SettingsTest::browse_stores_and_restart_shows()
{
    QFETCH(bool, image_field);
    QFETCH(QString, folder);

    FakeDialog dialog;
    dialog.answer = folder;
    {
        // The block ends this window before the file is read and a second window is built, which
        // imitates closing and restarting the program.
        MyMainForm window;
        window.get_existing_directory = dialog.chooser();
        QTest::mouseClick(button_of(window, image_field), Qt::LeftButton);
        QCOMPARE(dialog.calls, 1);
        // QCOMPARE needs both sides to have the same type, hence the cast from MyMainForm* to
        // QWidget*.
        QCOMPARE(dialog.parent, static_cast<QWidget*>(&window));
        QCOMPARE(dialog.caption, QStringLiteral("Select Directory"));
        QCOMPARE(dialog.start_folder, QString());
        QCOMPARE(field_of(window, image_field)->toPlainText(), folder);
    }
    QCOMPARE(stored_value(key_of(image_field)), folder);

    MyMainForm restarted;
    QCOMPARE(field_of(restarted, image_field)->toPlainText(), folder);
    // The other field must still be empty, which shows that a Browse button writes its own key and
    // not its neighbour's.
    QCOMPARE(field_of(restarted, !image_field)->toPlainText(), QString());
    // The next Browse opens where the last one ended.
    FakeDialog again;
    again.answer = QStringLiteral("/elsewhere");
    restarted.get_existing_directory = again.chooser();
    QTest::mouseClick(button_of(restarted, image_field), Qt::LeftButton);
    // This window had not browsed before, so the start folder can only have come from config.ini.
    QCOMPARE(again.start_folder, folder);
}

void SettingsTest::cancel_stores_empty_data()
{
    add_field_column();
    QTest::newRow("image") << true;
    QTest::newRow("output") << false;
}

void SettingsTest::cancel_stores_empty()
{
    QFETCH(bool, image_field);

    {
        MyMainForm window;
        FakeDialog choose;
        // A real folder is stored first. Without it, a cancel that changed nothing would also
        // leave the field empty and the test would prove nothing.
        choose.answer = QStringLiteral("/data/photos");
        window.get_existing_directory = choose.chooser();
        QTest::mouseClick(button_of(window, image_field), Qt::LeftButton);

        FakeDialog cancel; // answers empty, as the real dialog does on cancel
        window.get_existing_directory = cancel.chooser();
        QTest::mouseClick(button_of(window, image_field), Qt::LeftButton);
        QCOMPARE(cancel.start_folder, QStringLiteral("/data/photos"));
        QCOMPARE(field_of(window, image_field)->toPlainText(), QString());
    }
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    // An absent key also reads as empty, so contains() is what shows that the cancel wrote an
    // empty value rather than removing the key.
    QVERIFY(settings.contains(key_of(image_field)));
    QCOMPARE(settings.value(key_of(image_field)).toString(), QString());

    MyMainForm restarted;
    QCOMPARE(field_of(restarted, image_field)->toPlainText(), QString());
    FakeDialog next;
    restarted.get_existing_directory = next.chooser();
    QTest::mouseClick(button_of(restarted, image_field), Qt::LeftButton);
    QCOMPARE(next.start_folder, QString());
}

void SettingsTest::typed_text_is_not_stored_data()
{
    add_field_column();
    QTest::newRow("image") << true;
    QTest::newRow("output") << false;
}

void SettingsTest::typed_text_is_not_stored()
{
    QFETCH(bool, image_field);

    {
        MyMainForm window;
        FakeDialog choose;
        choose.answer = QStringLiteral("/chosen/by browse");
        window.get_existing_directory = choose.chooser();
        QTest::mouseClick(button_of(window, image_field), Qt::LeftButton);

        QTextEdit* field = field_of(window, image_field);
        field->clear();
        QTest::keyClicks(field, QStringLiteral("/typed/by hand"));
        // Confirms that the keystrokes reached the field; otherwise the start folder check below
        // could pass with nothing typed.
        QCOMPARE(field->toPlainText(), QStringLiteral("/typed/by hand"));

        FakeDialog next;
        next.answer = QStringLiteral("/chosen/again");
        window.get_existing_directory = next.chooser();
        QTest::mouseClick(button_of(window, image_field), Qt::LeftButton);
        // The dialog opens at the folder last chosen by Browse, although the field shows the typed
        // one at this moment.
        QCOMPARE(next.start_folder, QStringLiteral("/chosen/by browse"));

        // Typing again after the last Browse and then leaving the block covers closing the window:
        // the file must still hold "/chosen/again".
        field->clear();
        QTest::keyClicks(field, QStringLiteral("/typed/later"));
    }
    QCOMPARE(stored_value(key_of(image_field)), QStringLiteral("/chosen/again"));
    MyMainForm restarted;
    QCOMPARE(field_of(restarted, image_field)->toPlainText(), QStringLiteral("/chosen/again"));
}

void SettingsTest::model_keys_are_never_written()
{
    {
        MyMainForm window;
        FakeDialog dialog;
        dialog.answer = QStringLiteral("/x");
        window.get_existing_directory = dialog.chooser();
        QTest::mouseClick(window.picButton, Qt::LeftButton);
        QTest::mouseClick(window.outButton, Qt::LeftButton);
    }
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    // Both buttons were clicked, so exactly path/pic_path and path/output_path may exist. A third
    // key of whatever name fails here, and the two checks below name the model keys in particular.
    QCOMPARE(settings.allKeys().size(), 2);
    QVERIFY(!settings.contains(QStringLiteral("model/param")));
    QVERIFY(!settings.contains(QStringLiteral("model/bin")));
}

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
