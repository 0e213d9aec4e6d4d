// The main window: chooses the folders, runs the two passes in their own threads, shows each
// result and the ranking, and previews the picked photo.
//
// Everything here runs in the interface thread. The workers live in their own threads and
// reach the window only through queued signals.
#pragma once

#include "gui/ui_form.h"
#include "platform/settings_keys.h"
#include "run/run_control.h"
#include "selection/score_table.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class PreviewLoader;
class QCloseEvent;
class QGraphicsScene;
class QImage;
class QListWidgetItem;
class QSettings;
class QThread;

class MyMainForm : public QWidget, public Ui_Form
{
    Q_OBJECT
public:
    explicit MyMainForm(QWidget* parent = nullptr);
    // Waits for the pass threads (in the run control) and the preview thread to end.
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
    // Asks for the row's photo; the preview changes when it has been read, off this thread.
    void list_clicked(QListWidgetItem* item);
    // Whether a photo asked for by list_clicked is still being read.
    bool preview_pending() const { return preview_shown != preview_requested; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void select_folder(const SettingKey& key, QTextEdit* field);
    // What the copy pass of the run is to do: the fields and the count as they are now.
    CopyRequest copy_request() const;
    // Shows a photo read for the preview, unless a later click has asked for another.
    void show_preview(quint64 request, const QImage& image);

    std::unique_ptr<QSettings> settings;
    // Read from the settings at each Start, like the network files.
    bool distinct_moments = false;
    // A member, so it goes (waiting for its threads, the window's children) before they do.
    RunControl run_control{this, [this] { return copy_request(); }};

    std::unique_ptr<QGraphicsScene> preview_scene;
    // Not a pass thread, so not a child: the destructor ends it before the loader goes.
    std::unique_ptr<QThread> preview_thread;
    std::unique_ptr<PreviewLoader> preview_loader;
    quint64 preview_requested = 0;
    quint64 preview_shown = 0;
};
