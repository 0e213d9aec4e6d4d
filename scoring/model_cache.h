// The network and the face detector, loaded once and kept across photos: reloaded only when
// one of their files has changed, so replacing the model files during a pass still takes
// effect from the next photo on.
#pragma once

#include "scoring/face_finder.h"
#include "scoring/network_scorer.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>

namespace scoring {

// What tells one version of a file from another without reading it: a file replaced by
// another of the same size and time (a rename over it) still differs in its identity.
struct FileStamp
{
    bool exists = false;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

FileStamp file_stamp(const QString& path);

// The models one photo is scored with. Immutable once made; shared by the photos in flight.
struct Models
{
    int generation = 0; // changes whenever the network or the detector was reloaded
    LoadedNetwork network;
    LoadedFaceFinder faces;
};

// Models read by someone else (the batch tool's checks before a run) with the paths and the
// versions of the files they came from, handed to a pass so that it does not read them again.
struct CheckedModels
{
    QString param_path;
    QString bin_path;
    QString cascade_path;
    FileStamp param_stamp; // each taken before its file was read
    FileStamp bin_stamp;
    FileStamp cascade_stamp;
    LoadedNetwork network;     // failed loads too: the same files fail the same way
    bool cascade_read = false; // the detector is only read once the network loaded
    LoadedFaceFinder faces;
};

// The pass's own loads of the network (load_network) and, kept only when the network loaded, of
// the face detector (load_face_finder, read beside the network), with the version of each file
// taken before it is read: what a caller that
// checks the models before a run hands to the pass, so that the files are read once.
std::shared_ptr<const CheckedModels> read_checked_models(const QString& param_path, const QString& bin_path,
                                                         const QString& cascade_path);

// Models being read by someone else while the pass starts; its cache waits for them.
using PendingCheck = std::shared_future<std::shared_ptr<const CheckedModels>>;

// The detector of a check, ready as soon as its cascade is read, while the network still loads.
using PendingFaces = std::shared_future<LoadedFaceFinder>;

// A check of the models running on threads of its own: the cascade's read beside the network's.
// `faces` is empty when the cascade is not a regular file (then read after the network, as
// read_checked_models does); when valid it is the same read that `models` keeps, if it keeps one.
struct ModelCheck
{
    PendingCheck models;
    PendingFaces faces;
};
ModelCheck start_model_check(const QString& param_path, const QString& bin_path, const QString& cascade_path);

// The models of a pass that is already working while they load.
using PendingModels = std::shared_future<std::shared_ptr<const Models>>;

// Used by one thread at a time (the one that runs the pass, or the one that loads for it); not
// for use from several threads at once.
class ModelCache
{
public:
    // `notice` (may be empty) gets the detector's note whenever a load of the cascade has one.
    // `checked` (may be empty): models read, or being read, by someone else; the first call
    // waits for them and takes those whose files are the same paths and still the same
    // versions instead of reading them again.
    ModelCache(QString param_path, QString bin_path, QString cascade_path,
               std::function<void(const QString&)> notice = {}, PendingCheck checked = {});

    // Looks at the three files and reloads what changed since the last call (everything on
    // the first call). The result stays valid after later calls.
    std::shared_ptr<const Models> refresh();

private:
    const QString param_path_;
    const QString bin_path_;
    const QString cascade_path_;
    const std::function<void(const QString&)> notice_;
    FileStamp param_stamp_;
    FileStamp bin_stamp_;
    FileStamp cascade_stamp_;
    std::shared_ptr<const Models> current_;
    PendingCheck checked_; // until the first call
};

} // namespace scoring
