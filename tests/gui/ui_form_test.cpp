// The window form against its tables (widgets, classes, sizes, texts, layout order), and how it
// lays out when the window is made larger.
#include "gui/ui_form.h"

#include <QDir>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTranslator>
#include <QVBoxLayout>

namespace {

// The maximum a Qt widget has in each direction while none has been set.
constexpr int no_limit = 16777215;

// Object names of a layout's members, in order (layouts and widgets alike).
QStringList member_names(const QLayout* layout)
{
    QStringList names;
    for (int i = 0; i < layout->count(); ++i) {
        // An item is a widget, a nested layout or a spacer; widget() and layout() return null when
        // it is not of their kind.
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() != nullptr) {
            names << item->widget()->objectName();
        } else if (item->layout() != nullptr) {
            names << item->layout()->objectName();
        } else {
            names << QStringLiteral("<spacer>");
        }
    }
    return names;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, calls init and cleanup around
// each test and each data row, and takes the rows from the slot with the same name plus _data. So
// each check starts with a newly built form.
class UiFormTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void widget_matches_table_data();
    void widget_matches_table();
    void layout_order_data();
    void layout_order();
    void window_itself();
    void larger_window_grows_fields_and_views_not_controls();
    void counts_and_progress_start_at_zero();
    void texts_use_context_form();
    // Declared last on purpose of order: it leaves icon.ico in the shared folder, where forms
    // built later would pick it up.
    void icon_from_working_directory();

private:
    // Owned by the test: made in init, deleted in cleanup.
    QWidget* form = nullptr;
    // Its pointers lead to children of form, so they are valid only between init and cleanup.
    Ui_Form ui;
    // One folder for the whole run, shared by the tests and removed with this object.
    QTemporaryDir work_dir;
    QString previous_dir;
};

void UiFormTest::init()
{
    previous_dir = QDir::currentPath();
    QVERIFY(work_dir.isValid());
    // Must come before setupUi, because the form looks for icon.ico in the working directory. The
    // new folder keeps a file lying in the starting directory out of the tests.
    QVERIFY(QDir::setCurrent(work_dir.path()));
    form = new QWidget;
    ui.setupUi(form);
}

void UiFormTest::cleanup()
{
    // Deletes the widgets and layouts of the form as well, since they are its children.
    delete form;
    form = nullptr;
    // Leaves the temporary folder, which some systems will not remove while it is the current
    // directory.
    QDir::setCurrent(previous_dir);
}

void UiFormTest::widget_matches_table_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("class_name");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<QString>("text");

    // A minimum of 0 x 0 is what Qt reports when none is set.
    const QSize no_minimum(0, 0);
    const QSize unlimited(no_limit, no_limit);
    // Limits the height only; the width stays free.
    const QSize at_most_50(no_limit, 50);
    const QSize at_most_30(no_limit, 30);
    // Expected of the text fields, which start empty. For the widgets without a text branch in the
    // test, the column is not compared.
    const QString none;

    QTest::newRow("label") << "label"
                           << "QLabel" << no_minimum << at_most_50 << QString::fromUtf8("图片文件夹");
    // A minimum and a maximum height of 30 together fix the height, so the field can only grow in
    // width.
    QTest::newRow("inputtextEdit") << "inputtextEdit"
                                   << "QTextEdit" << QSize(400, 30) << at_most_30 << none;
    QTest::newRow("picButton") << "picButton"
                               << "QPushButton" << no_minimum << at_most_50 << QString::fromUtf8("浏览");
    QTest::newRow("label_3") << "label_3"
                             << "QLabel" << no_minimum << at_most_50 << QString::fromUtf8("输出文件夹");
    QTest::newRow("outputtextEdit") << "outputtextEdit"
                                    << "QTextEdit" << QSize(400, 30) << at_most_30 << none;
    QTest::newRow("outButton") << "outButton"
                               << "QPushButton" << no_minimum << at_most_50 << QString::fromUtf8("浏览");
    QTest::newRow("label_4") << "label_4"
                             << "QLabel" << no_minimum << at_most_50 << QString::fromUtf8("筛选数量");
    QTest::newRow("spinBox") << "spinBox"
                             << "QSpinBox" << no_minimum << unlimited << none;
    QTest::newRow("startButton") << "startButton"
                                 << "QPushButton" << QSize(0, 30) << at_most_30 << QString::fromUtf8("开始");
    QTest::newRow("progressBar") << "progressBar"
                                 << "QProgressBar" << no_minimum << unlimited << none;
    QTest::newRow("textBrowser") << "textBrowser"
                                 << "QTextBrowser" << no_minimum << unlimited << none;
    QTest::newRow("graphicsView") << "graphicsView"
                                  << "QGraphicsView" << no_minimum << unlimited << none;
    QTest::newRow("listWidget") << "listWidget"
                                << "QListWidget" << no_minimum << unlimited << none;
}

void UiFormTest::widget_matches_table()
{
    QFETCH(QString, name);
    QFETCH(QString, class_name);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(QString, text);

    // Widgets placed in nested layouts are still children of the window, so looking at direct
    // children finds them. Exactly one match also rules out a name used twice.
    const QList<QWidget*> found = form->findChildren<QWidget*>(name, Qt::FindDirectChildrenOnly);
    QCOMPARE(found.size(), 1);
    QWidget* widget = found.first();
    // Compares the exact class; a cast would accept a subclass as well.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), class_name);
    QCOMPARE(widget->minimumSize(), minimum);
    QCOMPARE(widget->maximumSize(), maximum);

    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // Reached only when the label cast fails. The spin box, progress bar, graphics view and
        // list match no branch, so their text goes unchecked.
        QCOMPARE(button->text(), text);
    } else if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
        // QTextBrowser derives from QTextEdit, so textBrowser is checked here too and must start
        // empty.
        QCOMPARE(edit->toPlainText(), text);
    }
}

void UiFormTest::layout_order_data()
{
    QTest::addColumn<QString>("layout_name");
    QTest::addColumn<QString>("class_name");
    QTest::addColumn<QStringList>("members");

    // The top layout has two columns: the left one holds five rows, the right one the picture view
    // above the list.
    QTest::newRow("horizontalLayout_4") << "horizontalLayout_4"
                                        << "QHBoxLayout" << QStringList{"verticalLayout_2", "verticalLayout"};
    QTest::newRow("verticalLayout_2") << "verticalLayout_2"
                                      << "QVBoxLayout"
                                      << QStringList{"horizontalLayout", "horizontalLayout_2", "horizontalLayout_3",
                                                     "horizontalLayout_5", "horizontalLayout_6"};
    QTest::newRow("horizontalLayout") << "horizontalLayout"
                                      << "QHBoxLayout" << QStringList{"label", "inputtextEdit", "picButton"};
    QTest::newRow("horizontalLayout_2") << "horizontalLayout_2"
                                        << "QHBoxLayout" << QStringList{"label_3", "outputtextEdit", "outButton"};
    QTest::newRow("horizontalLayout_3") << "horizontalLayout_3"
                                        << "QHBoxLayout" << QStringList{"label_4", "spinBox", "startButton"};
    QTest::newRow("horizontalLayout_5") << "horizontalLayout_5"
                                        << "QHBoxLayout" << QStringList{"progressBar"};
    QTest::newRow("horizontalLayout_6") << "horizontalLayout_6"
                                        << "QHBoxLayout" << QStringList{"textBrowser"};
    QTest::newRow("verticalLayout") << "verticalLayout"
                                    << "QVBoxLayout" << QStringList{"graphicsView", "listWidget"};
}

void UiFormTest::layout_order()
{
    QFETCH(QString, layout_name);
    QFETCH(QString, class_name);
    QFETCH(QStringList, members);

    // The search has to go through the whole tree, since a nested layout is a child of its parent
    // layout and not of the window.
    auto* layout = form->findChild<QLayout*>(layout_name);
    QVERIFY(layout != nullptr);
    QCOMPARE(QString::fromLatin1(layout->metaObject()->className()), class_name);
    // Compares names and order together, so a swapped, missing or extra member fails.
    QCOMPARE(member_names(layout), members);
}

void UiFormTest::window_itself()
{
    QCOMPARE(form->objectName(), QStringLiteral("Form"));
    QCOMPARE(form->size(), QSize(800, 450));
    QCOMPARE(form->windowTitle(), QStringLiteral("Tarnovel"));
    // The cast gives both sides the same type, which QCOMPARE needs.
    QCOMPARE(form->layout(), static_cast<QLayout*>(ui.horizontalLayout_4));
    // As many as the widget table has rows, so a widget added to the form without a row there
    // fails here.
    QVERIFY(form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size() == 13);

    // Members reachable by their object names.
    QCOMPARE(ui.inputtextEdit->objectName(), QStringLiteral("inputtextEdit"));
    QCOMPARE(ui.listWidget->objectName(), QStringLiteral("listWidget"));
}

// What the form's size policies are for, seen on the laid-out window: made twice as large, the
// folder fields, the progress bar and the three views take the room; the fields stay one line
// high, the buttons keep their size, and the labels and the count box their height.
void UiFormTest::larger_window_grows_fields_and_views_not_controls()
{
    form->show();
    // Sizes are final only once the window has been laid out and shown, so the measuring waits for
    // that.
    QVERIFY(QTest::qWaitForWindowExposed(form));
    const QList<QWidget*> widgets = form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QHash<QWidget*, QSize> before;
    for (QWidget* widget : widgets) {
        before.insert(widget, widget->size());
    }
    form->resize(1600, 900);
    // Lays out the children at once instead of on a later event, so the sizes read below are the
    // new ones.
    form->layout()->activate();
    // A window system may refuse the size asked for, and the comparisons below would then mean
    // nothing.
    QCOMPARE(form->size(), QSize(1600, 900));

    // The casts give the list a single element type, without which the loop would not compile.
    for (QWidget* grows_both : {static_cast<QWidget*>(ui.textBrowser), static_cast<QWidget*>(ui.graphicsView),
                                static_cast<QWidget*>(ui.listWidget)}) {
        QVERIFY2(grows_both->width() > before[grows_both].width(), qPrintable(grows_both->objectName()));
        QVERIFY2(grows_both->height() > before[grows_both].height(), qPrintable(grows_both->objectName()));
    }
    for (QWidget* grows_wide : {static_cast<QWidget*>(ui.inputtextEdit), static_cast<QWidget*>(ui.outputtextEdit),
                                static_cast<QWidget*>(ui.progressBar)}) {
        QVERIFY2(grows_wide->width() > before[grows_wide].width(), qPrintable(grows_wide->objectName()));
        QCOMPARE(grows_wide->height(), before[grows_wide].height());
    }
    QCOMPARE(ui.inputtextEdit->height(), 30);
    for (QWidget* keeps :
         {static_cast<QWidget*>(ui.picButton), static_cast<QWidget*>(ui.outButton),
          static_cast<QWidget*>(ui.startButton), static_cast<QWidget*>(ui.spinBox), static_cast<QWidget*>(ui.label),
          static_cast<QWidget*>(ui.label_3), static_cast<QWidget*>(ui.label_4)}) {
        // Height only: the labels and the count box may become wider, while the three buttons are
        // held in width too by the next loop.
        QCOMPARE(keeps->height(), before[keeps].height());
    }
    for (QWidget* keeps : {static_cast<QWidget*>(ui.picButton), static_cast<QWidget*>(ui.outButton),
                           static_cast<QWidget*>(ui.startButton)}) {
        QCOMPARE(keeps->width(), before[keeps].width());
    }
    // The fields line up with each other whatever the width.
    QCOMPARE(ui.inputtextEdit->width(), ui.outputtextEdit->width());
}

void UiFormTest::counts_and_progress_start_at_zero()
{
    QCOMPARE(ui.spinBox->minimum(), 0);
    QCOMPARE(ui.spinBox->maximum(), 99);
    QCOMPARE(ui.spinBox->singleStep(), 1);
    QCOMPARE(ui.spinBox->value(), 0);
    QCOMPARE(ui.progressBar->value(), 0);
    QCOMPARE(ui.progressBar->minimum(), 0);
    QCOMPARE(ui.progressBar->maximum(), 100);

    // The laid-out window keeps the fields one line high and the Start button 30 pixels.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QCOMPARE(ui.inputtextEdit->height(), 30);
    // The minimum width from the table must survive the layout at the starting size.
    QVERIFY(ui.inputtextEdit->width() >= 400);
    QCOMPARE(ui.outputtextEdit->height(), 30);
    QCOMPARE(ui.startButton->height(), 30);
    QVERIFY(ui.label->height() <= 50);
    QVERIFY(ui.picButton->height() <= 50);
}

// A translator that answers only for the context "Form", to see which texts go through it.
class FormTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // Texts looked up under another context get a null string below, which Qt takes as not
        // translated, so they would appear without brackets.
        if (qstrcmp(context, "Form") == 0) {
            return QStringLiteral("[") + QString::fromUtf8(source) + QStringLiteral("]");
        }
        return QString();
    }
    // No translation file is loaded, so the inherited isEmpty would say true and installTranslator
    // would return false.
    bool isEmpty() const override { return false; }
};

void UiFormTest::texts_use_context_form()
{
    FormTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Sets the texts anew while the translator is installed. The widgets keep the resulting
    // strings, so it can be removed before they are compared.
    ui.retranslateUi(form);
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(form->windowTitle(), QStringLiteral("[Tarnovel]"));
    QCOMPARE(ui.label->text(), QString::fromUtf8("[图片文件夹]"));
    QCOMPARE(ui.picButton->text(), QString::fromUtf8("[浏览]"));
    QCOMPARE(ui.label_3->text(), QString::fromUtf8("[输出文件夹]"));
    QCOMPARE(ui.outButton->text(), QString::fromUtf8("[浏览]"));
    QCOMPARE(ui.label_4->text(), QString::fromUtf8("[筛选数量]"));
    QCOMPARE(ui.startButton->text(), QString::fromUtf8("[开始]"));
}

void UiFormTest::icon_from_working_directory()
{
    // No icon.ico in the working directory: the platform's default icon.
    QVERIFY(form->windowIcon().availableSizes().isEmpty() ||
            form->windowIcon().cacheKey() == QApplication::windowIcon().cacheKey());

    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(QColor(200, 40, 40));
    // The relative name lands in the temporary folder that init made current.
    QVERIFY(QImageWriter(QStringLiteral("icon.ico"), "ico").write(picture));
    // A second window is needed because the one from init was set up before the file existed.
    QWidget with_icon;
    Ui_Form other;
    other.setupUi(&with_icon);
    const QIcon icon = with_icon.windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(QIcon::Normal, QIcon::Off), QList<QSize>{QSize(32, 32)});
    // The colour in the middle shows that the icon comes from this file and is not a default of
    // the same size.
    QCOMPARE(icon.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(200, 40, 40));
}

// Supplies a main function with a QApplication, which widgets need before they can be created.
QTEST_MAIN(UiFormTest)
#include "ui_form_test.moc"
