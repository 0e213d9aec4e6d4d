// The main window: chooses the folders, runs the two passes in their own threads, shows each
// result and the ranking, and previews the picked photo.
//
// Everything here runs in the interface thread. The workers live in their own threads and
// reach the window only through queued signals.
#pragma once

#include "gui/ui_form.h"
#include "selection/score_table.h"
#include "selection/settings_keys.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class CopyFile;
class Inference;
class QCloseEvent;
class QGraphicsScene;
class QListWidgetItem;
class QSettings;
class QThread;

class MyMainForm : public QWidget, public Ui_Form
{
    Q_OBJECT
public:
    explicit MyMainForm(QWidget* parent = nullptr);
    // Waits for every pass thread to end, so none is destroyed while running.
    ~MyMainForm() override;

    // The folder chooser behind both Browse buttons: (parent, caption, start folder) -> the
    // chosen folder, empty when cancelled. Tests put their own in its place.
    using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    FolderChooser get_existing_directory;

    // The scores of the current run, in arrival order.
    const ScoreTable& score_table() const { return result_dict; }

    void select_pic_folder();
    void select_out_folder();

    void start();
    void update_result(const QString& img_name, double out);
    void update_pbar(int percent);
    void after_infer();
    void update_file_log(const QString& logstr);

    void all_done(const RankedList& new_dict_list);
    void list_clicked(QListWidgetItem* item);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void select_folder(const SettingKey& key, QTextEdit* field);
    // Tells the passes of the current run to stop and drops whatever they still send.
    void stop_passes();
    // Deletes a worker and its thread once the thread has ended, here in the interface
    // thread, after every notification the worker sent has been delivered.
    void retire_when_finished(QThread* thread, QObject* worker);

    std::unique_ptr<QSettings> settings;

    ScoreTable result_dict;
    QPointer<QThread> infer_thread;
    QPointer<Inference> infer;
    QPointer<QThread> copy_file_thread;
    QPointer<CopyFile> copy_file;
    // Notifications of a pass count only while its run is the current one.
    quint64 run_generation = 0;
    std::vector<std::unique_ptr<QObject>> workers;

    std::unique_ptr<QGraphicsScene> preview_scene;
};
