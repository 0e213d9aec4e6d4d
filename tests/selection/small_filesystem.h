// A folder where writes run out of room, for the full-disk tests: a tmpfs of a few pages mounted
// in a mount namespace of the test process's own (as root, or in a user namespace where the
// system allows one), so nothing outside the process sees it. Where neither is possible, the
// process's file size limit (RLIMIT_FSIZE) makes writes past a few bytes fail instead (EFBIG
// rather than ENOSPC); `full_error` says which.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

class SmallFilesystem
{
public:
    SmallFilesystem()
    {
        if (!dir_.isValid()) {
            return;
        }
        path_ = dir_.path();
        if (own_mount_namespace() &&
            ::mount("tarnovel-test", QFile::encodeName(path_).constData(), "tmpfs", 0, "size=64k,mode=0755") == 0) {
            mounted_ = true;
            full_error_ = ENOSPC;
        } else {
            full_error_ = EFBIG;
        }
        ok_ = true;
    }
    ~SmallFilesystem()
    {
        lift_limit();
        if (mounted_) {
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
        }
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool ok() const { return ok_; }
    // Makes the mounted filesystem read-only; false where there is none.
    bool remount_read_only()
    {
        return mounted_ &&
               ::mount(nullptr, QFile::encodeName(path_).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    QString path() const { return path_; }
    // The errno a write that does not fit meets.
    int full_error() const { return full_error_; }
    // Files of the folder, the filler left out.
    QStringList entries() const
    {
        QStringList names = QDir(path_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral(".filler"));
        return names;
    }
    // Call once the fixtures are written: from here no new page fits (with the file size limit,
    // writes past 64 bytes of a file fail).
    void fill()
    {
        if (mounted_) {
            QFile filler(QDir(path_).filePath(QStringLiteral(".filler")));
            if (filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                const QByteArray page(4096, 'x');
                while (filler.write(page) == page.size()) {
                }
                // The last partial page too.
                while (filler.write("x", 1) == 1) {
                }
            }
        } else {
            std::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &saved_);
            struct rlimit small = saved_;
            small.rlim_cur = 64;
            limited_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
        }
    }
    void lift_limit()
    {
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            limited_ = false;
        }
    }

private:
    static bool own_mount_namespace()
    {
        static const bool done = [] {
            if (::unshare(CLONE_NEWNS) != 0) {
                const uid_t uid = ::geteuid();
                const gid_t gid = ::getegid();
                if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
                    return false;
                }
                const auto put = [](const char* file, const QByteArray& text) {
                    QFile map(QString::fromLatin1(file));
                    return map.open(QIODevice::WriteOnly) && map.write(text) == text.size();
                };
                put("/proc/self/setgroups", "deny");
                if (!put("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
                    !put("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1")) {
                    return false;
                }
            }
            // Mounts made here stay here.
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        return done;
    }

    QTemporaryDir dir_;
    QString path_;
    bool ok_ = false;
    bool mounted_ = false;
    bool limited_ = false;
    int full_error_ = 0;
    struct rlimit saved_ = {};
};
