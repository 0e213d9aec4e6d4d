// Writing the report page.
#include "batch/report_page.h"

#include "files/file_path.h"
#include "files/native_name.h"
#include "report_page_assets.h"
#include "selection/output_file.h"
#include "selection/score_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace {

// Text for the page: undecodable bytes shown as the replacement character, as in the message
// area, and every character that could start markup or end an attribute written as an entity.
QString escaped(const QString& text)
{
    const QString shown = display_name(text);
    QString out;
    out.reserve(shown.size());
    // Goes by UTF-16 unit. The five characters handled are single units, so surrogate pairs pass
    // through the default branch unchanged.
    for (const QChar c : shown) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The CSP source of an inline block: its SHA-256 over the exact bytes between the tags.
QString hash_source(const char* block)
{
    const QByteArray digest = QCryptographicHash::hash(QByteArray(block), QCryptographicHash::Sha256);
    return QStringLiteral("'sha256-") + QString::fromLatin1(digest.toBase64()) + QLatin1Char('\'');
}

// A file: URL of the original photo, from the bytes the file system knows it by, so a name that
// is not UTF-8 still leads to its file.
QString file_url(const QString& folder, const QString& name)
{
    const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
    // Slashes stay as separators. What remains is letters, digits, a few plain marks and %XX
    // groups, so tile() can put the URL into an attribute without escaped().
    return QStringLiteral("file://") + QString::fromLatin1(native_bytes(path).toPercentEncoding("/"));
}

QString number(double value)
{
    // Seventeen significant digits carry a double through text and back unchanged, and the decimal
    // separator is a point in every locale, as SVG coordinates need.
    return QString::number(value, 'g', 17);
}

QString term_text(double value)
{
    // As the CSV writes terms: six significant digits tell them apart.
    return QString::number(value, 'g', 6);
}

// The range each term's bar spans: 0..1 when every value lies in it (the probability-like
// terms), otherwise the folder's own lowest to highest value.
struct TermRange
{
    double low = 0.0;
    double high = 1.0;
};

// Gives one range per term name, even for a term without a single value, so tile() can index the
// result by the same k.
QVector<TermRange> term_ranges(const ReportInput& input)
{
    QVector<TermRange> ranges;
    for (int k = 0; k < input.term_names.size(); ++k) {
        // Starting from the reversed infinities means low > high still holds after the loop if no
        // finite value turned up. The test below then keeps the default 0..1.
        double low = INFINITY;
        double high = -INFINITY;
        for (const ReportPhoto& photo : input.ranked) {
            if (k < photo.terms.size() && std::isfinite(photo.terms[k])) {
                low = std::min(low, photo.terms[k]);
                high = std::max(high, photo.terms[k]);
            }
        }
        TermRange range;
        // Values from 0.2 to 0.9 keep the range 0..1, while values from 35 to 80 get the range
        // 35..80. One value outside 0..1 is enough to switch the term.
        if (low <= high && (low < 0.0 || high > 1.0)) {
            range = {low, high};
        }
        ranges << range;
    }
    return ranges;
}

// Builds the page as one string. It keeps references to the input and the thumbnail place, so both
// must outlive it. The term ranges are computed once here because each tile needs them and finding
// them takes a walk over all the photos.
class PageWriter
{
public:
    PageWriter(const ReportInput& given, const ThumbnailPlace& where)
        : input(given), place(where), ranges(term_ranges(given))
    {
    }

    QString page() const
    {
        QString html;
        html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n");
        // Only the page's own two blocks may run or style, pictures only from the page itself,
        // data URIs and the disk; nothing from the network, no forms, no base URL.
        html += QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                               "img-src 'self' data: file:; style-src %1; script-src %2; base-uri 'none'; "
                               "form-action 'none'\">\n")
                    .arg(hash_source(report_page_style), hash_source(report_page_script));
        html += QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
        html += QStringLiteral("<title>Tarnovel 报告：%1</title>\n").arg(escaped(input.image_folder));
        // Nothing may stand between the tags and the block, not even a line break: the policy
        // above carries the hash of the block alone, and a browser refuses an inline block whose
        // hash differs. The same holds for the script further down.
        html += QStringLiteral("<style>") + QString::fromUtf8(report_page_style) + QStringLiteral("</style>\n");
        html += QStringLiteral("</head>\n<body>\n");
        html += header();
        html += histogram();
        html += controls();
        html += QStringLiteral("<main>\n<div id=\"grid\" class=\"grid\">\n");
        // A single photo with a moment switches the whole grid to sections. Photos without one
        // then get sections of their own.
        html += moments_exist() ? grouped_tiles() : flat_tiles();
        html += QStringLiteral("</div>\n<div id=\"flat\" class=\"grid\" hidden></div>\n</main>\n");
        html += failures();
        html += copies();
        html += QStringLiteral("<div id=\"viewer\" hidden tabindex=\"-1\" role=\"dialog\" aria-label=\"大图\">"
                               "<figure><img id=\"viewer-image\" alt=\"\"><figcaption id=\"viewer-caption\">"
                               "</figcaption></figure></div>\n");
        html += QStringLiteral("<script>") + QString::fromUtf8(report_page_script) + QStringLiteral("</script>\n");
        html += QStringLiteral("</body>\n</html>\n");
        return html;
    }

private:
    // A moment number of zero or less means the photo belongs to none. grouped_tiles() and
    // moment_count() use the same test.
    bool moments_exist() const
    {
        return std::any_of(input.ranked.begin(), input.ranked.end(),
                           [](const ReportPhoto& photo) { return photo.moment > 0; });
    }

    int moment_count() const
    {
        // Counts distinct numbers rather than taking the highest, so gaps in the numbering do no
        // harm.
        QSet<int> moments;
        for (const ReportPhoto& photo : input.ranked) {
            if (photo.moment > 0) {
                moments.insert(photo.moment);
            }
        }
        return moments.size();
    }

    int pick_count() const
    {
        return static_cast<int>(std::count_if(input.ranked.begin(), input.ranked.end(),
                                              [](const ReportPhoto& photo) { return photo.pick; }));
    }

    QString header() const
    {
        // Inserts both texts as they are, so a value that comes from outside has to be escaped by
        // the caller.
        const auto row = [](const QString& term, const QString& value) {
            return QStringLiteral("<dt>%1</dt><dd>%2</dd>\n").arg(term, value);
        };
        QString html = QStringLiteral("<header>\n<h1>Tarnovel 报告</h1>\n<dl>\n");
        html += row(QStringLiteral("图片文件夹"), escaped(input.image_folder));
        html += row(QStringLiteral("模型"), escaped(input.model));
        // This is the number handed in with the input, while the picks shown below are counted
        // from the photos' own flags, so the two can differ.
        html += row(QStringLiteral("选出数量"), QString::number(input.count));
        html += row(QStringLiteral("生成时间"), escaped(input.made.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        html += row(QStringLiteral("已评分"), QString::number(input.ranked.size()));
        html += row(QStringLiteral("入选"), QString::number(pick_count()));
        html += row(QStringLiteral("未能评分"), QString::number(input.failed.size()));
        if (moments_exist()) {
            html += row(QStringLiteral("时刻"), QString::number(moment_count()));
        }
        html += QStringLiteral("</dl>\n</header>\n");
        return html;
    }

    // The scores' distribution, with a line between the last pick and the first photo left out.
    QString histogram() const
    {
        if (input.ranked.isEmpty()) {
            return QString();
        }
        // Coordinates inside the 640 by 142 view box. Twenty bins across 580 units are 29 wide
        // each, drawn 28 wide to leave a gap.
        constexpr int bins = 20;
        constexpr double left = 40, right = 620, top = 22, bottom = 120;
        double low = INFINITY;
        double high = -INFINITY;
        for (const ReportPhoto& photo : input.ranked) {
            if (std::isfinite(photo.score)) {
                low = std::min(low, photo.score);
                high = std::max(high, photo.score);
            }
        }
        // True when no score was finite, since low and high then still hold their starting
        // infinities. There is nothing to draw in that case.
        if (!(low <= high)) {
            return QString();
        }
        // With all scores equal the real span would be zero and the divisions below would fail. A
        // span of 1 puts every photo into the first bin instead.
        const double span = high > low ? high - low : 1.0;
        QVector<int> counts(bins, 0);
        for (const ReportPhoto& photo : input.ranked) {
            if (std::isfinite(photo.score)) {
                // With scores from 40 to 80, a 60 lands in bin 0.5 * 20 = 10. The highest score
                // works out as 20, one past the end, and the minimum brings it back to bin 19.
                counts[std::min(bins - 1, static_cast<int>((photo.score - low) / span * bins))] += 1;
            }
        }
        // Where the picks end: halfway between the last pick and the next photo.
        double cut = NAN;
        // Relies on the photos being in rank order. Should picks be scattered, the last change
        // from pick to non-pick sets the cut. Without a pick it stays NaN, and neither the line
        // nor a coloured bin appears.
        for (int i = 0; i < input.ranked.size(); ++i) {
            if (input.ranked[i].pick && (i + 1 == input.ranked.size() || !input.ranked[i + 1].pick)) {
                const double last = input.ranked[i].score;
                // A last pick of 70 followed by a 66 gives a cut of 68. When every photo is a pick
                // there is no next score, so the last pick's own score is used.
                cut = i + 1 < input.ranked.size() ? (last + input.ranked[i + 1].score) / 2 : last;
            }
        }
        // The fullest bin takes the whole drawing height and the others scale to it.
        const int most = *std::max_element(counts.begin(), counts.end());
        const double width = (right - left) / bins;
        const auto x_of = [&](double score) { return left + (score - low) / span * (right - left); };
        QString svg = QStringLiteral("<section id=\"histogram\">\n<h2>分数分布</h2>\n"
                                     "<svg viewBox=\"0 0 640 142\" role=\"img\" aria-label=\"分数分布\">\n");
        for (int b = 0; b < bins; ++b) {
            const double height = most > 0 ? (bottom - top) * counts[b] / most : 0.0;
            // A bin is coloured by its centre, since the cut may fall inside one. With scores from
            // 40 to 80 and a cut of 68, bin 14 (centre 69) counts as picked and bin 13 (centre 67)
            // does not.
            const double centre = low + (b + 0.5) * span / bins;
            const bool pick = std::isfinite(cut) && centre >= cut;
            svg += QStringLiteral("<rect class=\"bin%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\">"
                                  "<title>%6</title></rect>\n")
                       .arg(pick ? QStringLiteral(" pick") : QString(), number(left + b * width),
                            number(bottom - height), number(width - 1), number(height))
                       .arg(QStringLiteral("%1 张").arg(counts[b]));
        }
        svg += QStringLiteral("<text x=\"%1\" y=\"136\">%2</text>\n").arg(number(left), score_text(low));
        svg += QStringLiteral("<text x=\"%1\" y=\"136\" text-anchor=\"end\">%2</text>\n")
                   .arg(number(right), score_text(high));
        if (std::isfinite(cut)) {
            // For scores from 40 to 80, a cut of 68 sits at 40 + 0.7 * 580 = 446, where the label
            // is centred on the line.
            const double x = x_of(cut);
            svg += QStringLiteral("<line class=\"cut\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"/>\n")
                       .arg(number(x), number(top - 4), number(bottom + 2));
            // The label stays inside the picture at either end.
            const QString anchor = x < 140   ? QStringLiteral("start")
                                   : x > 500 ? QStringLiteral("end")
                                             : QStringLiteral("middle");
            svg += QStringLiteral("<text x=\"%1\" y=\"14\" text-anchor=\"%2\">入选到此（%3）</text>\n")
                       .arg(number(x), anchor, score_text(cut));
        }
        svg += QStringLiteral("</svg>\n</section>\n");
        return svg;
    }

    QString controls() const
    {
        QString html = QStringLiteral("<nav id=\"controls\" hidden>\n<span>显示：</span>"
                                      "<button type=\"button\" data-filter=\"picks\">入选</button>"
                                      "<button type=\"button\" data-filter=\"all\" aria-pressed=\"true\">全部</button>"
                                      "<button type=\"button\" data-filter=\"failed\">未能评分</button>\n"
                                      "<label>排序：<select id=\"sort\"><option value=\"rank\">名次</option>"
                                      "<option value=\"name\">文件名</option>");
        for (int k = 0; k < input.term_names.size(); ++k) {
            // The value "t" plus the index pairs with the data-t attribute of the same index that
            // tile() writes on each photo. Both sides have to keep the same numbering.
            html += QStringLiteral("<option value=\"t%1\">%2</option>").arg(k).arg(escaped(input.term_names[k]));
        }
        html +=
            QStringLiteral("</select></label>\n<span class=\"hint\">方向键移动，回车看大图，Esc关闭</span>\n</nav>\n");
        return html;
    }

    QString thumbnail_source(int rank, const ReportThumbnail& thumbnail) const
    {
        // An empty folder name is the sign for pictures embedded in the page.
        if (place.folder.isEmpty()) {
            return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(thumbnail.jpeg.toBase64());
        }
        // A relative address, so the page and its folder can be moved together. The folder is a
        // single name, hence no slash is spared from the encoding. The file name must match the
        // one write_report() gives the same rank.
        return QString::fromLatin1(native_bytes(place.folder).toPercentEncoding()) + QLatin1Char('/') +
               QString::number(rank) + QStringLiteral(".jpg");
    }

    // `index` counts from zero in the ranked list, while the rank shown and used for the
    // thumbnail's file name counts from one. `winner` marks the best frame of a section and is
    // independent of `pick`.
    QString tile(int index, bool winner) const
    {
        const ReportPhoto& photo = input.ranked[index];
        const int rank = index + 1;
        const QString name = escaped(photo.name);
        const QString full = file_url(input.image_folder, photo.name);
        QString classes = QStringLiteral("tile");
        if (photo.pick) {
            classes += QStringLiteral(" pick");
        }
        if (winner) {
            classes += QStringLiteral(" winner");
        }
        // All four values go in with one arg() call. Chained calls would take a "%2" in a file
        // name, or a percent group in the URL, for a place marker and fill it with the next value.
        QString html = QStringLiteral("<article class=\"%1\" data-rank=\"%2\" data-name=\"%3\" data-full=\"%4\"")
                           .arg(classes, QString::number(rank), name, full);
        // Bounded by both lists, so a photo with fewer terms than there are names simply lacks the
        // remaining attributes.
        for (int k = 0; k < input.term_names.size() && k < photo.terms.size(); ++k) {
            html += QStringLiteral(" data-t%1=\"%2\"").arg(k).arg(number(photo.terms[k]));
        }
        html += QStringLiteral(">\n<a class=\"open\" href=\"%1\">").arg(full);
        const ReportThumbnail& thumbnail = photo.thumbnail;
        // Both sizes must be positive as well, since they become the picture's dimensions and the
        // view box of the face frame. Otherwise the tile shows the text placeholder.
        if (!thumbnail.jpeg.isEmpty() && thumbnail.width > 0 && thumbnail.height > 0) {
            html += QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%3\" alt=\"\">")
                        .arg(thumbnail_source(rank, thumbnail), QString::number(thumbnail.width),
                             QString::number(thumbnail.height));
            if (!thumbnail.face.isEmpty()) {
                // The box in the thumbnail's own pixels, stretched with the picture.
                html += QStringLiteral("<svg class=\"box\" viewBox=\"0 0 %1 %2\" preserveAspectRatio=\"none\" "
                                       "aria-hidden=\"true\"><rect x=\"%3\" y=\"%4\" width=\"%5\" height=\"%6\"/>"
                                       "</svg>")
                            .arg(thumbnail.width)
                            .arg(thumbnail.height)
                            .arg(thumbnail.face.x())
                            .arg(thumbnail.face.y())
                            .arg(thumbnail.face.width())
                            .arg(thumbnail.face.height());
            }
        } else {
            html += QStringLiteral("<div class=\"nothumb\">无缩略图</div>");
        }
        html += QStringLiteral("</a>\n<div class=\"meta\"><span class=\"rank\">第%1名</span>"
                               "<span class=\"score\">%2分</span>")
                    .arg(rank)
                    .arg(score_text(photo.score));
        if (photo.pick) {
            html += QStringLiteral("<span class=\"badge\">入选</span>");
        }
        html += QStringLiteral("</div>\n<div class=\"name\">%1</div>\n").arg(name);
        if (!photo.terms.isEmpty() && !input.term_names.isEmpty()) {
            html += QStringLiteral("<div class=\"terms\">");
            for (int k = 0; k < input.term_names.size() && k < photo.terms.size(); ++k) {
                const double value = photo.terms[k];
                const TermRange range = ranges[k];
                const double span = range.high - range.low;
                // In a range of 35..80 a value of 62 gives 27 / 45 = 0.6, a bar 60 units wide out
                // of 100. If all values are one and the same number outside 0..1, the span is zero
                // and the bar is full.
                double fraction = span > 0 ? (value - range.low) / span : 1.0;
                // The finiteness test has to come before the clamp, because clamping a NaN returns
                // NaN and that would end up in the width attribute.
                fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
                html +=
                    QStringLiteral(
                        "<span>%1</span><svg viewBox=\"0 0 100 6\" preserveAspectRatio=\"none\">"
                        "<rect class=\"track\" width=\"100\" height=\"6\"/>"
                        "<rect class=\"fill\" width=\"%2\" height=\"6\"/></svg><span class=\"value\">%3</span>")
                        .arg(escaped(input.term_names[k]), number(std::round(fraction * 1000) / 10), term_text(value));
            }
            html += QStringLiteral("</div>\n");
        }
        html += QStringLiteral("</article>\n");
        return html;
    }

    QString flat_tiles() const
    {
        QString html;
        for (int i = 0; i < input.ranked.size(); ++i) {
            html += tile(i, false);
        }
        return html;
    }

    // One section per moment, in the order of their best frames: the best frame large, the
    // moment's other frames beside it in rank order. A photo without a moment stands alone.
    QString grouped_tiles() const
    {
        // Needed beside the hash, whose iteration order is unspecified. Moments 7, none, 7, 3 in
        // rank order give the keys 7, -2, 3, with photos 0 and 2 under key 7.
        QVector<int> order; // the moments (or lone photos, as -index - 1) by first rank
        QHash<int, QVector<int>> members;
        for (int i = 0; i < input.ranked.size(); ++i) {
            // A lone photo at index 0 gets -1, at index 4 gets -5. These keys are unique and
            // negative, so they never meet a moment's number, which is positive here.
            const int key = input.ranked[i].moment > 0 ? input.ranked[i].moment : -i - 1;
            if (!members.contains(key)) {
                order << key;
            }
            // Photos are added in rank order, which is why the first entry of each list is the
            // moment's best frame below.
            members[key] << i;
        }
        QString html;
        for (const int key : order) {
            const QVector<int>& frames = members[key];
            // Lone photos all carry 0 here, so their internal negative keys stay out of the page.
            html += QStringLiteral("<section class=\"moment\" data-moment=\"%1\">\n").arg(std::max(key, 0));
            html += key > 0 ? QStringLiteral("<h3>时刻 %1</h3>\n").arg(key) : QStringLiteral("<h3>单张</h3>\n");
            html += tile(frames[0], true);
            if (frames.size() > 1) {
                html += QStringLiteral("<div class=\"others\">\n");
                for (int f = 1; f < frames.size(); ++f) {
                    html += tile(frames[f], false);
                }
                html += QStringLiteral("</div>\n");
            }
            html += QStringLiteral("</section>\n");
        }
        return html;
    }

    QString failures() const
    {
        // Without failures the whole section is left out, so the page then has no element with the
        // id "failed".
        if (input.failed.isEmpty()) {
            return QString();
        }
        QString html =
            QStringLiteral("<section id=\"failed\">\n<h2>未能评分（%1）</h2>\n<ul>\n").arg(input.failed.size());
        for (const ReportFailure& failure : input.failed) {
            // Both texts are filled in by a single call, so a percent sign in the file name can't
            // disturb the message after it.
            html += QStringLiteral("<li><span class=\"name\">%1</span>：<span class=\"line\">%2</span></li>\n")
                        .arg(escaped(failure.name), escaped(failure.line));
        }
        html += QStringLiteral("</ul>\n</section>\n");
        return html;
    }

    QString copies() const
    {
        // Also empty when the input carries no copy lines, and then the page has no copy record at
        // all.
        if (input.copy_lines.isEmpty()) {
            return QString();
        }
        QString html = QStringLiteral("<details id=\"copies\">\n<summary>复制记录（%1行）</summary>\n<ul>\n")
                           .arg(input.copy_lines.size());
        for (const QString& line : input.copy_lines) {
            html += QStringLiteral("<li>%1</li>\n").arg(escaped(line));
        }
        html += QStringLiteral("</ul>\n</details>\n");
        return html;
    }

    const ReportInput& input;
    const ThumbnailPlace& place;
    const QVector<TermRange> ranges;
};

} // namespace

QByteArray report_page(const ReportInput& input, const ThumbnailPlace& place)
{
    // The writer lives only for this expression, so the references it holds to both arguments stay
    // valid.
    return PageWriter(input, place).page().toUtf8();
}

QString report_thumbnail_folder(const QString& page_path)
{
    // Only the last suffix is dropped: the page "best.v2.html" gets the folder "best.v2_files"
    // beside it.
    const QFileInfo page(page_path);
    return join_path(page.path(), page.completeBaseName() + QStringLiteral("_files"));
}

// Returns an empty string on success, otherwise the message to show. Thumbnail files are written
// before the page, so a failure among them ends the call with the page unwritten, while the
// thumbnails already written stay on disk.
QString write_report(const QString& page_path, const ReportInput& input, qint64 inline_limit)
{
    qint64 thumbnail_bytes = 0;
    for (const ReportPhoto& photo : input.ranked) {
        // Counts the raw JPEG bytes. Embedded as base64 they take about a third more, so 9 MB of
        // thumbnails add some 12 MB to the page.
        thumbnail_bytes += photo.thumbnail.jpeg.size();
    }
    ThumbnailPlace place;
    // A total exactly at the limit still goes inline. In that case `place` keeps its empty folder
    // name, which tells the page to embed the pictures.
    if (thumbnail_bytes > inline_limit) {
        const QString folder = report_thumbnail_folder(page_path);
        // mkpath() also succeeds when the folder is already there, so writing the same report
        // again passes this step.
        if (!QDir().mkpath(folder)) {
            return QStringLiteral("无法创建缩略图文件夹%1").arg(folder);
        }
        for (int i = 0; i < input.ranked.size(); ++i) {
            const QByteArray& jpeg = input.ranked[i].thumbnail.jpeg;
            // A photo without a thumbnail leaves a gap in the file numbers. Closing the gap would
            // attach the later pictures to the wrong tiles, as the name is the photo's rank.
            if (jpeg.isEmpty()) {
                continue;
            }
            const QString path = join_path(folder, QString::number(i + 1) + QStringLiteral(".jpg"));
            const QString error = write_output_file(path, jpeg);
            if (!error.isEmpty()) {
                return QStringLiteral("无法写入缩略图%1：%2").arg(path, error);
            }
        }
        // Only the folder's last name is handed over, since the page lies in the same parent
        // folder and links to it relatively.
        place.folder = QFileInfo(folder).fileName();
    }
    const QString error = write_output_file(page_path, report_page(input, place));
    if (!error.isEmpty()) {
        return QStringLiteral("无法写入报告%1：%2").arg(page_path, error);
    }
    return QString();
}
