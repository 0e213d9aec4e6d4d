// The window's side of a run: what it reads from the widgets to start each pass, and how it
// shows what the passes report. The passes themselves, their threads and the score table
// belong to the run control.
#include "window/my_main_form.h"

#include "selection/message_lines.h"
#include "window/message_area.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QSettings>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextEdit>

void MyMainForm::start()
{
    const QString dir_path = inputtextEdit->toPlainText();
    const QString param_path = settings_keys::model_param.read(*settings);
    const QString bin_path = settings_keys::model_bin.read(*settings);
    distinct_moments = settings_keys::distinct_moments.read_flag(*settings);

    listWidget->clear();
    listWidget->addItem(ranking_header());

    run_control.start_scoring(dir_path, param_path, bin_path);
}

void MyMainForm::update_result(const QString& img_name, double out)
{
    append_plain_line(textBrowser, result_line(img_name, out));
}

void MyMainForm::update_pbar(int percent)
{
    progressBar->setValue(percent);
}

void MyMainForm::after_infer()
{
    append_plain_line(textBrowser, copying_line());
}

CopyRequest MyMainForm::copy_request() const
{
    // The fields and the count as they are now, not as they were at Start.
    CopyRequest request;
    request.dir = inputtextEdit->toPlainText();
    request.dst = outputtextEdit->toPlainText();
    request.count = spinBox->value();
    request.distinct = distinct_moments;
    return request;
}

void MyMainForm::update_file_log(const QString& logstr)
{
    append_plain_line(textBrowser, logstr);
}

void MyMainForm::closeEvent(QCloseEvent* event)
{
    // No waiting here: the passes end after the photo in hand, and the run control waits for
    // their threads when the window goes.
    run_control.stop();
    QWidget::closeEvent(event);
}
