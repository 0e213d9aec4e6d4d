// The main window's widgets and layouts.
#include "gui/ui_form.h"

#include <QCoreApplication>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Builds the main window as two columns inside one outer horizontal layout: five rows of controls
// on the left, a graphics view above a list on the right. Each widget is created with Form as its
// parent, so Form deletes it, while the inner layouts have no owner until addLayout hands them
// over. setupUi creates everything first and then calls retranslateUi, which writes through the
// stored pointers and so cannot run earlier. The helpers hold the sizes and naming that the
// repeated rows share.
constexpr int no_limit = 16777215; // QWIDGETSIZE_MAX

// A policy with stretch 0 that keeps the widget's own height-for-width flag.
void set_policy(QWidget* widget, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    QSizePolicy policy(horizontal, vertical);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    // A fresh QSizePolicy has this flag off, and setSizePolicy replaces the whole policy, so
    // leaving this out would turn height-for-width off for a widget that had it on.
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(policy);
}

// The caption stays blank until retranslateUi sets its text. Only the height is capped, at 50
// pixels.
QLabel* make_caption(QWidget* parent, const char* name)
{
    auto* caption = new QLabel(parent);
    caption->setObjectName(QString::fromUtf8(name));
    caption->setMaximumSize(QSize(no_limit, 50));
    return caption;
}

// The object name matters beyond lookup: connectSlotsByName matches it against slot names, so
// renaming "picButton" would silently disconnect a slot called on_picButton_clicked.
QPushButton* make_browse_button(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setMaximumSize(QSize(no_limit, 50));
    return button;
}

// Equal minimum and maximum heights of 30 pin a normally multi-line editor to one row, and the
// expanding policy lets it take the spare width from 400 pixels up.
QTextEdit* make_path_field(QWidget* parent, const char* name)
{
    auto* field = new QTextEdit(parent);
    field->setObjectName(QString::fromUtf8(name));
    set_policy(field, QSizePolicy::Expanding, QSizePolicy::Minimum);
    field->setMinimumSize(QSize(400, 30));
    field->setMaximumSize(QSize(no_limit, 30));
    return field;
}

// The layout is made without a parent, so the caller must pass it to addLayout, which takes
// ownership; otherwise nothing deletes it.
template <typename Layout> Layout* make_layout(const char* name)
{
    auto* layout = new Layout();
    layout->setObjectName(QString::fromUtf8(name));
    return layout;
}

} // namespace

// The member pointers are null until this has run. The order of the addWidget and addLayout calls
// is the order on screen.
void Ui_Form::setupUi(QWidget* Form)
{
    if (Form->objectName().isEmpty()) {
        Form->setObjectName(QString::fromUtf8("Form"));
    }
    Form->resize(800, 450);
    set_policy(Form, QSizePolicy::Expanding, QSizePolicy::Expanding);
    QIcon icon;
    // The relative path is resolved against the working directory. If the picture cannot be
    // loaded, the pixmap is null and the window simply gets no icon of its own.
    icon.addPixmap(QPixmap(QString::fromUtf8("icon.ico")), QIcon::Normal, QIcon::Off);
    Form->setWindowIcon(icon);

    // Giving Form to the constructor installs this as the window's top-level layout; the other
    // layouts are nested in it.
    horizontalLayout_4 = new QHBoxLayout(Form);
    horizontalLayout_4->setObjectName(QString::fromUtf8("horizontalLayout_4"));
    verticalLayout_2 = make_layout<QVBoxLayout>("verticalLayout_2");

    horizontalLayout = make_layout<QHBoxLayout>("horizontalLayout");
    label = make_caption(Form, "label");
    horizontalLayout->addWidget(label);
    inputtextEdit = make_path_field(Form, "inputtextEdit");
    horizontalLayout->addWidget(inputtextEdit);
    picButton = make_browse_button(Form, "picButton");
    horizontalLayout->addWidget(picButton);
    verticalLayout_2->addLayout(horizontalLayout);

    horizontalLayout_2 = make_layout<QHBoxLayout>("horizontalLayout_2");
    label_3 = make_caption(Form, "label_3");
    horizontalLayout_2->addWidget(label_3);
    outputtextEdit = make_path_field(Form, "outputtextEdit");
    horizontalLayout_2->addWidget(outputtextEdit);
    outButton = make_browse_button(Form, "outButton");
    horizontalLayout_2->addWidget(outButton);
    verticalLayout_2->addLayout(horizontalLayout_2);

    horizontalLayout_3 = make_layout<QHBoxLayout>("horizontalLayout_3");
    label_4 = make_caption(Form, "label_4");
    horizontalLayout_3->addWidget(label_4);
    spinBox = new QSpinBox(Form);
    spinBox->setObjectName(QString::fromUtf8("spinBox"));
    horizontalLayout_3->addWidget(spinBox);
    startButton = new QPushButton(Form);
    startButton->setObjectName(QString::fromUtf8("startButton"));
    // A fixed policy keeps the button at its hinted width, so spare width in this row goes to the
    // caption and the spin box.
    set_policy(startButton, QSizePolicy::Fixed, QSizePolicy::Fixed);
    startButton->setMinimumSize(QSize(0, 30));
    startButton->setMaximumSize(QSize(no_limit, 30));
    horizontalLayout_3->addWidget(startButton);
    verticalLayout_2->addLayout(horizontalLayout_3);

    horizontalLayout_5 = make_layout<QHBoxLayout>("horizontalLayout_5");
    progressBar = new QProgressBar(Form);
    progressBar->setObjectName(QString::fromUtf8("progressBar"));
    progressBar->setValue(0);
    horizontalLayout_5->addWidget(progressBar);
    verticalLayout_2->addLayout(horizontalLayout_5);

    horizontalLayout_6 = make_layout<QHBoxLayout>("horizontalLayout_6");
    textBrowser = new QTextBrowser(Form);
    textBrowser->setObjectName(QString::fromUtf8("textBrowser"));
    horizontalLayout_6->addWidget(textBrowser);
    verticalLayout_2->addLayout(horizontalLayout_6);

    horizontalLayout_4->addLayout(verticalLayout_2);

    verticalLayout = make_layout<QVBoxLayout>("verticalLayout");
    graphicsView = new QGraphicsView(Form);
    graphicsView->setObjectName(QString::fromUtf8("graphicsView"));
    verticalLayout->addWidget(graphicsView);
    listWidget = new QListWidget(Form);
    listWidget->setObjectName(QString::fromUtf8("listWidget"));
    verticalLayout->addWidget(listWidget);
    horizontalLayout_4->addLayout(verticalLayout);

    retranslateUi(Form);
    // Looks up Form's children by object name and connects slots named on_<object>_<signal>, so it
    // has to follow the creation and naming of the widgets.
    QMetaObject::connectSlotsByName(Form);
}

// Only sets texts, so it can be run again after a translator is installed. The source text is the
// lookup key and is also what appears when no translation is found.
void Ui_Form::retranslateUi(QWidget* Form)
{
    Form->setWindowTitle(QCoreApplication::translate("Form", "Tarnovel", nullptr));
    label->setText(QCoreApplication::translate("Form", "图片文件夹", nullptr));
    picButton->setText(QCoreApplication::translate("Form", "浏览", nullptr));
    label_3->setText(QCoreApplication::translate("Form", "输出文件夹", nullptr));
    outButton->setText(QCoreApplication::translate("Form", "浏览", nullptr));
    label_4->setText(QCoreApplication::translate("Form", "筛选数量", nullptr));
    startButton->setText(QCoreApplication::translate("Form", "开始", nullptr));
}
