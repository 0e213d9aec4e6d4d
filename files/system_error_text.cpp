// The errno values a file operation of this program can meet, translated.
#include "files/system_error_text.h"

#include <cerrno>
#include <cstring>

// Maps an errno value to Chinese text through a plain switch that keeps no state. Numbers that
// call for the same wording share a return, as EACCES and EPERM do. Any other number, 0 included,
// leaves the switch and is reported with the system's own text.
QString system_error_text(int errnum)
{
    switch (errnum) {
    case ENOENT:
        return QStringLiteral("文件或文件夹不存在");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case ENOSPC:
        return QStringLiteral("设备上没有剩余空间");
#ifdef EDQUOT
    case EDQUOT:
        return QStringLiteral("超出磁盘配额");
#endif
    case EROFS:
        return QStringLiteral("文件系统是只读的");
    case EISDIR:
        return QStringLiteral("是一个文件夹，不是文件");
    case ENOTDIR:
        return QStringLiteral("路径中有一部分不是文件夹");
    case EIO:
        return QStringLiteral("输入输出错误");
    case ENAMETOOLONG:
        return QStringLiteral("文件名太长");
    case ELOOP:
        return QStringLiteral("符号链接层数过多");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件太多");
    case ENOMEM:
        return QStringLiteral("内存不足");
    case EFBIG:
        return QStringLiteral("文件太大");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("文件正忙");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("没有这个设备");
    case EXDEV:
        return QStringLiteral("不能跨文件系统移动");
    case EEXIST:
        return QStringLiteral("文件已存在");
    default:
        break;
    }
    // strerror gives bytes in the locale's encoding, hence fromLocal8Bit. The number is filled in
    // before the text, so a percent sign inside the system text is not taken for a placeholder.
    return QStringLiteral("系统错误%1：%2").arg(errnum).arg(QString::fromLocal8Bit(std::strerror(errnum)));
}
