// The main window's construction, its settings and the two Browse handlers.
#include "window/my_main_form.h"

#include "scoring/inference.h"
#include "selection/copy_file.h"
#include "selection/message_lines.h"

#include <QFileDialog>
#include <QGraphicsScene>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QThread>

MyMainForm::MyMainForm(QWidget* parent)
    : QWidget(parent), get_existing_directory([](QWidget* owner, const QString& caption, const QString& start_dir) {
          return QFileDialog::getExistingDirectory(owner, caption, start_dir);
      })
{
    setupUi(this);

    // The run state starts empty: no scores, no pass threads (member initialisers).
    register_score_types();

    settings = std::make_unique<QSettings>(QString::fromUtf8(settings_keys::file_name), QSettings::IniFormat);
    inputtextEdit->setPlainText(settings_keys::pic_path.read(*settings));
    outputtextEdit->setPlainText(settings_keys::output_path.read(*settings));

    listWidget->addItem(ranking_header());

    connect(listWidget, &QListWidget::itemClicked, this, &MyMainForm::list_clicked);
    connect(picButton, &QPushButton::clicked, this, &MyMainForm::select_pic_folder);
    connect(outButton, &QPushButton::clicked, this, &MyMainForm::select_out_folder);
    connect(startButton, &QPushButton::clicked, this, &MyMainForm::start);
}

MyMainForm::~MyMainForm()
{
    stop_passes();
    for (QThread* thread : findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly)) {
        thread->quit();
        thread->wait();
    }
    // Every pass thread has ended, so no worker is in use any more.
    workers.clear();
}

void MyMainForm::select_pic_folder()
{
    select_folder(settings_keys::pic_path, inputtextEdit);
}

void MyMainForm::select_out_folder()
{
    select_folder(settings_keys::output_path, outputtextEdit);
}

void MyMainForm::select_folder(const SettingKey& key, QTextEdit* field)
{
    // The dialog opens at the folder last chosen here, not at whatever was typed since.
    const QString stored = key.read(*settings);
    const QString chosen = get_existing_directory(this, QStringLiteral("Select Directory"), stored);
    field->setPlainText(chosen);
    key.write(*settings, chosen);
}
