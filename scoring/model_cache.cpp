// Keeping the loaded network and detector while their files stay the same.
#include "scoring/model_cache.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <future>
#include <tuple>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace scoring {

bool FileStamp::operator==(const FileStamp& other) const
{
    return std::tie(exists, size, mtime_ns, device, inode) ==
           std::tie(other.exists, other.size, other.mtime_ns, other.device, other.inode);
}

FileStamp file_stamp(const QString& path)
{
    FileStamp stamp;
#ifdef Q_OS_UNIX
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return stamp;
    }
    stamp.exists = true;
    stamp.size = info.st_size;
    stamp.mtime_ns = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
#else
    // Without stat: millisecond times and no file identity.
    const QFileInfo info(path);
    if (!info.exists()) {
        return stamp;
    }
    stamp.exists = true;
    stamp.size = info.size();
    stamp.mtime_ns = info.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    return stamp;
}

namespace {

// The cascade read on a thread of its own; nothing for anything but a regular file (a FIFO
// would block its reader), which the check then reads after the network.
PendingFaces read_faces_beside(const QString& cascade_path)
{
    if (!QFileInfo(cascade_path).isFile()) {
        return PendingFaces();
    }
    return std::async(std::launch::async, load_face_finder, cascade_path).share();
}

// `cascade_stamp` was taken before `faces` began to read the cascade.
std::shared_ptr<const CheckedModels> read_checked(const QString& param_path, const QString& bin_path,
                                                  const QString& cascade_path, const FileStamp& cascade_stamp,
                                                  const PendingFaces& faces)
{
    // Each file's version is taken before it is read, as the pass's cache does: a file replaced
    // meanwhile is read again by the pass.
    auto checked = std::make_shared<CheckedModels>();
    checked->param_path = param_path;
    checked->bin_path = bin_path;
    checked->cascade_path = cascade_path;
    checked->param_stamp = file_stamp(param_path);
    checked->bin_stamp = file_stamp(bin_path);
    checked->cascade_stamp = cascade_stamp;
    checked->network = load_network(param_path, bin_path);
    // The cascade, read beside the network (which takes several times longer), is kept only
    // when the network loaded, as if read after it.
    if (checked->network.error.isEmpty()) {
        checked->faces = faces.valid() ? faces.get() : load_face_finder(cascade_path);
        checked->cascade_read = true;
    }
    return checked;
}

} // namespace

std::shared_ptr<const CheckedModels> read_checked_models(const QString& param_path, const QString& bin_path,
                                                         const QString& cascade_path)
{
    const FileStamp cascade_stamp = file_stamp(cascade_path);
    return read_checked(param_path, bin_path, cascade_path, cascade_stamp, read_faces_beside(cascade_path));
}

ModelCheck start_model_check(const QString& param_path, const QString& bin_path, const QString& cascade_path)
{
    ModelCheck check;
    const FileStamp cascade_stamp = file_stamp(cascade_path);
    check.faces = read_faces_beside(cascade_path);
    check.models =
        std::async(std::launch::async, read_checked, param_path, bin_path, cascade_path, cascade_stamp, check.faces)
            .share();
    return check;
}

ModelCache::ModelCache(QString param_path, QString bin_path, QString cascade_path,
                       std::function<void(const QString&)> notice, PendingCheck checked)
    : param_path_(std::move(param_path)), bin_path_(std::move(bin_path)), cascade_path_(std::move(cascade_path)),
      notice_(std::move(notice)), checked_(std::move(checked))
{
}

std::shared_ptr<const Models> ModelCache::refresh()
{
    // Before the stamps: files replaced while someone else read them are then read again.
    std::shared_ptr<const CheckedModels> checked;
    if (checked_.valid()) {
        checked = checked_.get();
        checked_ = PendingCheck();
    }
    // Stamps are taken before loading: a file that changes while it is read is then seen as
    // changed again at the next call, and read once more.
    const FileStamp param = file_stamp(param_path_);
    const FileStamp bin = file_stamp(bin_path_);
    const FileStamp cascade = file_stamp(cascade_path_);
    const bool network_changed = !current_ || param != param_stamp_ || bin != bin_stamp_;
    const bool cascade_changed = !current_ || cascade != cascade_stamp_;
    if (!network_changed && !cascade_changed) {
        return current_;
    }
    auto models = std::make_shared<Models>();
    models->generation = current_ ? current_->generation + 1 : 0;
    // What was read before this cache was made serves as its own first load, where the file is
    // the one read then: same path, same version as when it was read.
    const bool network_checked = checked && checked->param_path == param_path_ && checked->bin_path == bin_path_ &&
                                 checked->param_stamp == param && checked->bin_stamp == bin;
    const bool cascade_checked =
        checked && checked->cascade_read && checked->cascade_path == cascade_path_ && checked->cascade_stamp == cascade;
    if (network_changed) {
        models->network = network_checked ? checked->network : load_network(param_path_, bin_path_);
    } else {
        models->network = current_->network;
    }
    if (cascade_changed) {
        models->faces = cascade_checked ? checked->faces : load_face_finder(cascade_path_);
    } else {
        models->faces = current_->faces;
    }
    param_stamp_ = param;
    bin_stamp_ = bin;
    cascade_stamp_ = cascade;
    current_ = std::move(models);
    if (cascade_changed && !current_->faces.note.isEmpty() && notice_) {
        notice_(current_->faces.note);
    }
    return current_;
}

} // namespace scoring
