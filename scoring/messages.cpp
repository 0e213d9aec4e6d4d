// The scoring pass's user-facing texts, in one place so their wording stays consistent.
#include "scoring/messages.h"

#include "files/native_name.h"
#include "scoring/memory_budget.h"

namespace scoring {

// Builds the Chinese texts of the scoring pass in two layers. Outer messages such as
// decode_failure_message, model_problem_full and scoring_failure_message take the photo's name and
// close the sentence; the reasons and details put into them come from the other functions and
// carry no closing mark. Photo names go through display_name, while folder and model paths are
// inserted as given. Several values are passed to one arg call, which substitutes them in a single
// pass, so a %1 inside a file name is not taken for a placeholder.
QString rejected_suffix_message(const QString& name)
{
    // The suffix list is plain text here, so it has to be kept in step by hand with the suffixes
    // the pass accepts.
    return QStringLiteral("后缀必须在['jpg', 'jpeg', 'jpe', 'png', 'bmp']中，%1读取失败!").arg(display_name(name));
}

QString no_folder_message()
{
    return QStringLiteral("未选择图片文件夹，无法评分!");
}

QString missing_folder_message(const QString& dir)
{
    return QStringLiteral("图片文件夹%1不存在，无法评分!").arg(dir);
}

QString not_a_folder_message(const QString& dir)
{
    return QStringLiteral("%1不是文件夹，无法评分!").arg(dir);
}

QString unlistable_folder_message(const QString& dir, const QString& reason)
{
    return QStringLiteral("图片文件夹%1无法读取（%2），无法评分!").arg(dir, reason);
}

QString decode_failure_message(const QString& name, const QString& reason)
{
    // With decode_failure_empty as the reason, a.jpg gives "a.jpg读取失败：文件为空!".
    return QStringLiteral("%1读取失败：%2!").arg(display_name(name), reason);
}

QString decode_failure_folder()
{
    return QStringLiteral("这是一个文件夹，不是图片");
}

QString decode_failure_empty()
{
    return QStringLiteral("文件为空");
}

QString decode_failure_unreadable(const QString& reason)
{
    return QStringLiteral("无法打开文件（%1）").arg(reason);
}

QString decode_failure_undecodable()
{
    return QStringLiteral("无法解码为图片（文件已损坏或格式不受支持）");
}

QString decode_failure_not_regular(const QString& kind)
{
    return QStringLiteral("不是普通文件（%1）").arg(kind);
}

QString decode_failure_file_too_large(int64_t size, int64_t limit)
{
    // The size is rounded up and the limit down, so a file one byte over a 100 MiB limit reads as
    // 101 against 100. The size must not be negative, as the cast would make it enormous.
    return QStringLiteral("文件太大（%1 MB，超过上限%2 MB），未读取")
        .arg(QString::number(mebibytes(uint64_t(size))), QString::number(limit / (int64_t(1) << 20)));
}

QString decode_failure_too_many_pixels(int64_t width, int64_t height, int64_t needed, int64_t budget)
{
    // Rounded the same way: a 6000×4000 photo needing 168000000 bytes (160.2 MiB) shows 161
    // against a budget of 160.
    return QStringLiteral("图片太大（%1×%2像素，处理需要约%3 MB内存，超过上限%4 MB），未解码")
        .arg(QString::number(width), QString::number(height), QString::number(mebibytes(uint64_t(needed))),
             QString::number(budget / (int64_t(1) << 20)));
}

QString decode_failure_unknown_format()
{
    return QStringLiteral("格式不受支持（不是JPEG、PNG或BMP图片）");
}

QString decode_failure_unsupported()
{
    return QStringLiteral("图片的编码方式或位深不受支持");
}

QString decode_failure_damaged_header()
{
    return QStringLiteral("图片已损坏（文件头无法读取）");
}

QString decode_failure_truncated()
{
    return QStringLiteral("图片已损坏（数据不完整，文件提前结束）");
}

QString decode_failure_corrupt()
{
    return QStringLiteral("图片已损坏（图像数据有误）");
}

QString decode_failure_bad_crc()
{
    return QStringLiteral("图片已损坏（校验和不符）");
}

QString decode_failure_bmp_short(int64_t declared, int64_t actual)
{
    // Exact bytes, not MiB, so that a file short by only a few bytes still shows two different
    // figures.
    return QStringLiteral("图片已损坏（文件头声明%1字节，文件只有%2字节）")
        .arg(QString::number(declared), QString::number(actual));
}

QString decode_failure_changed()
{
    return QStringLiteral("文件在读取期间被改动");
}

QString decode_failure_no_memory()
{
    return QStringLiteral("内存不足，无法解码");
}

// Same wording as decode_failure_undecodable, but a separate literal: a change to one does not
// reach the other.
QString decode_failure_library()
{
    return QStringLiteral("无法解码为图片（文件已损坏或格式不受支持）");
}

QString model_problem_full(const QString& name, const QString& detail)
{
    // The detail comes first and the photo second, the reverse of the parameter order.
    return QStringLiteral("%1，%2无法评分!").arg(detail, display_name(name));
}

QString model_problem_brief(const QString& name, const QString& what)
{
    return QStringLiteral("%1无法评分：%2!").arg(display_name(name), what);
}

QString cascade_missing_detail(const QString& path)
{
    return QStringLiteral("人脸检测文件%1不存在").arg(path);
}

QString cascade_unloadable_detail(const QString& path, const QString& reason)
{
    return QStringLiteral("人脸检测文件%1加载失败：%2").arg(path, reason);
}

// Names neither path nor cause, so the same words fit a missing cascade and one that fails to
// load.
QString cascade_brief()
{
    return QStringLiteral("人脸检测文件不可用");
}

QString cascade_fallback_line(const QString& why)
{
    return QStringLiteral("人脸检测改用OpenCV自带的检测器：%1").arg(why);
}

QString network_missing_detail(const QString& path)
{
    return QStringLiteral("模型文件%1不存在").arg(path);
}

QString network_param_detail(const QString& path, const QString& reason)
{
    return QStringLiteral("模型结构文件%1加载失败：%2").arg(path, reason);
}

QString network_weights_detail(const QString& path, const QString& reason)
{
    return QStringLiteral("模型权重文件%1加载失败：%2").arg(path, reason);
}

// Also free of path and cause, so it can stand for a missing file, a bad structure file or bad
// weights.
QString network_load_brief()
{
    return QStringLiteral("模型无法加载");
}

QString network_memory_detail(const QString& param_path, uint64_t needed_bytes, uint64_t budget_bytes)
{
    // Rounded up, so that a need just above the budget never reads as equal to it.
    auto mib = [](uint64_t bytes) { return QString::number(qulonglong((bytes + (uint64_t(1) << 20) - 1) >> 20)); };
    return QStringLiteral("模型%1处理一张图片至少需要%2 MiB内存，超过内存预算%3 MiB（可用环境变量"
                          "TARNOVEL_MEMORY_BUDGET_MB调整）")
        .arg(param_path, mib(needed_bytes), mib(budget_bytes));
}

QString network_run_detail(const QString& param_path, const QString& reason)
{
    return QStringLiteral("模型%1运行失败：%2").arg(param_path, reason);
}

QString network_run_brief()
{
    return QStringLiteral("模型运行失败");
}

QString output_size_detail(const QString& param_path, size_t count)
{
    // The output name out0 is fixed in the text and must follow the network if that name changes.
    return QStringLiteral("模型%1的输出out0应为1个值，实际为%2个")
        .arg(param_path, QString::number(static_cast<qulonglong>(count)));
}

QString output_size_brief()
{
    return QStringLiteral("模型输出不是1个值");
}

// The value arrives as text, so the caller decides how NaN or infinity is spelled.
QString not_finite_message(const QString& name, const QString& value)
{
    return QStringLiteral("%1评分失败：模型输出%2不是有效分数!").arg(display_name(name), value);
}

QString scoring_failure_message(const QString& name, const QString& reason)
{
    return QStringLiteral("%1评分失败：%2!").arg(display_name(name), reason);
}

// A reason for scoring_failure_message: a.jpg gives "a.jpg评分失败：内存不足!".
QString scoring_failure_no_memory()
{
    return QStringLiteral("内存不足");
}

QString scoring_failure_library()
{
    return QStringLiteral("图片处理出错");
}

QString scoring_failure_unknown()
{
    return QStringLiteral("未知错误");
}

} // namespace scoring
