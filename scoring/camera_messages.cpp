// The texts of camera_messages.h.
#include "scoring/camera_messages.h"

namespace scoring {

// Maps each camera fault to its fixed Chinese wording by a plain switch.
QString camera_fault_text(CameraFault fault)
{
    switch (fault) {
    case CameraFault::unknown_format:
        return QStringLiteral("格式不受支持（不是JPEG、PNG、BMP、TIFF、WebP、HEIF或相机RAW图片）");
    case CameraFault::raw_unsupported:
        return QStringLiteral("RAW文件的格式或相机不受支持");
    case CameraFault::raw_damaged:
        return QStringLiteral("RAW文件已损坏（数据不完整或有误）");
    case CameraFault::raw_preview_damaged:
        return QStringLiteral("RAW文件内嵌的预览图已损坏（可用--raw=full从RAW数据解码）");
    case CameraFault::heif_no_image:
        return QStringLiteral("HEIF文件中没有可读取的主图像");
    // Leaves the switch for the return below, which also answers a value outside the enumeration.
    // Without a default label, compilers can warn about an enumerator not handled.
    case CameraFault::heif_damaged:
        break;
    }
    return QStringLiteral("HEIF图片已损坏，无法解码");
}

} // namespace scoring
