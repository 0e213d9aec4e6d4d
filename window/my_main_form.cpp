// The main window's construction, its settings and the two Browse handlers.
#include "window/my_main_form.h"

#include "selection/message_lines.h"
#include "window/preview.h"

#include <QFileDialog>
#include <QGraphicsScene>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QThread>

// Wires the window together: widgets first, then saved folders, then signals, and last the preview
// thread. Clicks and run reports arrive at the handlers connected here, while photos are decoded
// in the preview thread and come back as a signal. Both Browse buttons share one routine,
// differing only in setting key and field.
MyMainForm::MyMainForm(QWidget* parent)
    : QWidget(parent), get_existing_directory([](QWidget* owner, const QString& caption, const QString& start_dir) {
          return QFileDialog::getExistingDirectory(owner, caption, start_dir);
      })
{
    // Creates the widgets, so everything below depends on it.
    setupUi(this);

    settings = std::make_unique<QSettings>(QString::fromUtf8(settings_keys::file_name), QSettings::IniFormat);
    inputtextEdit->setPlainText(settings_keys::pic_path.read(*settings));
    outputtextEdit->setPlainText(settings_keys::output_path.read(*settings));

    // The header takes row 0, which is why all_done finds the best photo at row 1.
    listWidget->addItem(ranking_header());

    connect(listWidget, &QListWidget::itemClicked, this, &MyMainForm::list_clicked);
    connect(picButton, &QPushButton::clicked, this, &MyMainForm::select_pic_folder);
    connect(outButton, &QPushButton::clicked, this, &MyMainForm::select_out_folder);
    connect(startButton, &QPushButton::clicked, this, &MyMainForm::start);

    connect(&run_control, &RunControl::result_signal, this, &MyMainForm::update_result);
    connect(&run_control, &RunControl::percent_signal, this, &MyMainForm::update_pbar);
    connect(&run_control, &RunControl::scoring_done_signal, this, &MyMainForm::after_infer);
    connect(&run_control, &RunControl::log_signal, this, &MyMainForm::update_file_log);
    connect(&run_control, &RunControl::done_signal, this, &MyMainForm::all_done);

    preview_thread = std::make_unique<QThread>();
    preview_loader = std::make_unique<PreviewLoader>();
    // From here the loader's queued calls run in the preview thread, and its signal reaches
    // show_preview queued, in the interface thread.
    preview_loader->moveToThread(preview_thread.get());
    connect(preview_loader.get(), &PreviewLoader::loaded_signal, this, &MyMainForm::show_preview);
    preview_thread->start();
}

MyMainForm::~MyMainForm()
{
    // A photo being read is finished first; any request still queued is dropped.
    preview_thread->quit();
    // The members are destroyed after this body, so the thread must have ended before the loader
    // and the thread object go.
    preview_thread->wait();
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
    // Goes through the replaceable member, so a caller can supply a folder without a dialog.
    const QString chosen = get_existing_directory(this, QStringLiteral("Select Directory"), stored);
    field->setPlainText(chosen);
    key.write(*settings, chosen);
}
