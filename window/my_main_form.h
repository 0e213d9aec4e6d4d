// The main window: chooses the folders, runs the two passes in their own threads, shows each
// result and the ranking, and previews the picked photo.
//
// Everything here runs in the interface thread. The workers live in their own threads and
// reach the window only through queued signals.
#pragma once

#include "gui/ui_form.h"
#include "run/run_control.h"
#include "selection/score_table.h"
#include "selection/settings_keys.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QCloseEvent;
class QGraphicsScene;
class QListWidgetItem;
class QSettings;

class MyMainForm : public QWidget, public Ui_Form
{
    Q_OBJECT
public:
    explicit MyMainForm(QWidget* parent = nullptr);
    // Waits for every pass thread to end (through the run control), so none is destroyed
    // while running.
    ~MyMainForm() override;

    // The folder chooser behind both Browse buttons: (parent, caption, start folder) -> the
    // chosen folder, empty when cancelled. Tests put their own in its place.
    using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    FolderChooser get_existing_directory;

    // The scores of the current run, in arrival order.
    const ScoreTable& score_table() const { return run_control.score_table(); }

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

    std::unique_ptr<QSettings> settings;
    // Its pass threads are the window's children. Being a member, it goes before the window's
    // children do, and waits for those threads to end.
    RunControl run_control{this};

    std::unique_ptr<QGraphicsScene> preview_scene;
};
