// The texts of the message area and the ranked list.
#include "selection/message_lines.h"

#include "files/native_name.h"
#include "selection/score_text.h"

namespace {

// Builds the Chinese texts shown to the user as plain strings, without state or side effects. The
// lines about a single photo of the copy pass start with the same prefix of name, score and rank,
// then add what became of it; lines about the output folder stand alone.
QString rank_prefix(const ScoreEntry& entry, int rank)
{
    // One arg call fills the three places in a single pass, so a file name that contains "%2" is
    // not taken for a place to fill.
    return QStringLiteral("图片%1分数为%2分，排名第%3，")
        .arg(display_name(entry.name), score_text(entry.score), QString::number(rank));
}

} // namespace

QString result_line(const QString& img_name, double out)
{
    // Without a score, img_name holds the message itself and is returned as it is.
    if (!carries_score(out)) {
        return img_name;
    }
    return QStringLiteral("%1: %2分").arg(display_name(img_name), score_text(out));
}

QString copying_line()
{
    return QStringLiteral("筛选图片复制中...");
}

QString moments_line(int photos, int moments)
{
    return QStringLiteral("%1张图片分为%2个不同的时刻").arg(photos).arg(moments);
}

QString finished_line()
{
    return QStringLiteral("已完成!");
}

QString ranking_row(const ScoreEntry& entry)
{
    // The raw name: the window finds the photo to preview from this text.
    return score_text(entry.score) + QLatin1Char('\t') + entry.name;
}

// The columns stand in the order of ranking_row, with the same tab between them.
QString ranking_header()
{
    return QStringLiteral("分数\t文件名");
}

QString copied_line(const ScoreEntry& entry, int rank, const QString& dst)
{
    return rank_prefix(entry, rank) + QStringLiteral("已复制到目录") + dst;
}

QString already_there_line(const ScoreEntry& entry, int rank, const QString& dst)
{
    // arg applies to the literal alone, before the prefix is joined on, so a "%1" in the photo's
    // name stays as it is.
    return rank_prefix(entry, rank) + QStringLiteral("已在目录%1中（同一文件），未复制").arg(dst);
}

QString source_missing_line(const ScoreEntry& entry, int rank, const QString& dir)
{
    return rank_prefix(entry, rank) + QStringLiteral("在目录%1中已不存在，未复制").arg(dir);
}

QString copy_failed_line(const ScoreEntry& entry, int rank, const QString& dst, const QString& reason)
{
    // Folder and reason go in with one call: with two, a "%2" in the folder's name would be
    // replaced by the reason.
    return rank_prefix(entry, rank) + QStringLiteral("复制到目录%1失败：%2").arg(dst, reason);
}

QString output_not_chosen_line()
{
    return QStringLiteral("未选择输出文件夹，未复制任何图片");
}

QString output_missing_line(const QString& dst)
{
    return QStringLiteral("输出文件夹%1不存在，未复制任何图片").arg(dst);
}

QString output_not_a_folder_line(const QString& dst)
{
    return QStringLiteral("输出路径%1不是文件夹，未复制任何图片").arg(dst);
}

QString output_not_writable_line(const QString& dst)
{
    return QStringLiteral("输出文件夹%1不可写入，未复制任何图片").arg(dst);
}
