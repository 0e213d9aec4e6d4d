// The report page as text: every photo a tile in rank order, names as text, nothing loaded from
// elsewhere, moments grouped, the thumbnails embedded or beside the page. The browser test
// (report_browser_test.py) loads the same pages in Chromium.
#include "batch/report_page.h"
#include "tests/batch/report_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString page_text(bool moments)
{
    return QString::fromUtf8(report_page(report_fixture::input(QStringLiteral("/photos"), moments)));
}

// The pattern is a regular expression, so brackets and dots in it need escaping. A pattern that
// stops before a closing quote or bracket also counts tags that carry more after that point.
int count(const QString& text, const QString& pattern)
{
    return static_cast<int>(text.count(QRegularExpression(pattern)));
}

TEST(ReportPage, EveryPhotoIsATileInRankOrderWithItsParts)
{
    const QString page = page_text(false);
    // The pattern leaves the class attribute open, so this counts the tiles with further classes
    // too; the next line narrows the same pattern to the picks.
    EXPECT_EQ(count(page, QStringLiteral("<article class=\"tile")), 8);
    EXPECT_EQ(count(page, QStringLiteral("<article class=\"tile pick")), 3);
    EXPECT_EQ(count(page, QStringLiteral("<span class=\"badge\">入选</span>")), 3);
    // Matches come in page order, so comparing them with 1 to 8 checks the order of the tiles and
    // not just that the ranks are there.
    QRegularExpressionMatchIterator ranks =
        QRegularExpression(QStringLiteral("data-rank=\"(\\d+)\"")).globalMatch(page);
    for (int expected = 1; expected <= 8; ++expected) {
        ASSERT_TRUE(ranks.hasNext());
        EXPECT_EQ(ranks.next().captured(1).toInt(), expected);
    }
    // Scores as every message writes them (0.9 - 0.07 i, four decimals at most).
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"score\">0.9分</span>")));
    // The last of the eight photos has i = 7: 0.9 - 0.07 * 7 = 0.41.
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"score\">0.41分</span>")));
    // One bar per term per photo, under the model's own names.
    EXPECT_EQ(count(page, QStringLiteral("<rect class=\"fill\"")), 8 * 4);
    EXPECT_EQ(count(page, QStringLiteral("<span>term_smile</span>")), 8);
    // Each face box in thumbnail pixels: 800 x 600 shrunk to 320 x 240, the box by 0.4.
    EXPECT_EQ(count(page, QStringLiteral("<rect x=\"124\" y=\"56\" width=\"72\" height=\"96\"/>")), 8);
    // The picks end between the third (0.76) and the fourth photo (0.69).
    EXPECT_TRUE(page.contains(QStringLiteral("入选到此（0.725）")));
    // The fixture also has two files without a score. They are counted here and get no tile, which
    // is why the tile count above stays at 8.
    EXPECT_TRUE(page.contains(QStringLiteral("<dt>未能评分</dt><dd>2</dd>")));
    // Sections belong to the grouped page only, so the rank-order page must have none.
    EXPECT_EQ(count(page, QStringLiteral("<section class=\"moment\"")), 0);
}

TEST(ReportPage, NamesAndMessagesAreTextNeverMarkup)
{
    const QString page = page_text(false);
    // Both halves are needed: the raw forms must be absent and the escaped forms below present,
    // since a page could hold a name escaped in one place and raw in another.
    EXPECT_FALSE(page.contains(QStringLiteral("<img src=x")));
    EXPECT_FALSE(page.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<div class=\"name\">&lt;img src=x onerror=alert(1)&gt;.jpg</div>")));
    EXPECT_TRUE(page.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;.jpg: 未检测到人脸")));
    // Covers the ampersand and both kinds of quote; an unescaped quote would end an attribute that
    // holds the name.
    EXPECT_TRUE(page.contains(QStringLiteral("名字 &amp; &quot;引号&quot; &#39;x&#39;.jpg")));
    // Not UTF-8: the bad byte shows as the replacement character, the link keeps the byte.
    EXPECT_TRUE(page.contains(QStringLiteral("<div class=\"name\">caf\uFFFD.jpg</div>")));
    EXPECT_TRUE(page.contains(QStringLiteral("data-full=\"file:///photos/caf%E9.jpg\"")));
    // Percent signs in a name are not placeholders of the page's own text.
    EXPECT_TRUE(page.contains(QStringLiteral("<div class=\"name\">%1 %20.jpg</div>")));
}

TEST(ReportPage, OnlyItsOwnScriptAndStyleRunAndNothingIsFetched)
{
    const QString page = page_text(true);
    const QRegularExpressionMatch policy =
        QRegularExpression(QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\">"))
            .match(page);
    ASSERT_TRUE(policy.hasMatch());
    const QString csp = policy.captured(1);
    // In a Content-Security-Policy, default-src is the fallback for fetch directives that are not
    // listed, so 'none' shuts whatever the later directives do not open.
    EXPECT_TRUE(csp.startsWith(QStringLiteral("default-src 'none';")));
    // Rules out 'unsafe-inline' and 'unsafe-eval', which would let code other than the hashed
    // blocks run.
    EXPECT_FALSE(csp.contains(QStringLiteral("unsafe")));
    // Also covers https, so no remote host or scheme can be allowed by the policy.
    EXPECT_FALSE(csp.contains(QStringLiteral("http")));
    // The hashes are of the blocks as the page holds them.
    for (const char* block : {"script", "style"}) {
        SCOPED_TRACE(block);
        const QString tag = QString::fromLatin1(block);
        // The match is non-greedy to stop at the first closing tag, and the dot must match line
        // breaks because a block may span many lines. Only a tag without attributes is found here.
        const QRegularExpressionMatch inline_block = QRegularExpression(QStringLiteral("<%1>(.*?)</%1>").arg(tag),
                                                                        QRegularExpression::DotMatchesEverythingOption)
                                                         .match(page);
        ASSERT_TRUE(inline_block.hasMatch());
        // A browser hashes the exact text between the tags, white space included, and compares it
        // in Base64. One newline added after hashing would make it refuse the block.
        const QByteArray digest =
            QCryptographicHash::hash(inline_block.captured(1).toUtf8(), QCryptographicHash::Sha256).toBase64();
        EXPECT_TRUE(csp.contains(QStringLiteral("%1-src 'sha256-%2'").arg(tag, QString::fromLatin1(digest))));
        // Without the closing bracket the pattern also finds tags with attributes, so a second
        // block or a script with a src would raise the count above 1.
        EXPECT_EQ(count(page, QStringLiteral("<%1").arg(tag)), 1);
    }
    // Every picture and link is the page's own data, its folder or the disk.
    QRegularExpressionMatchIterator sources =
        QRegularExpression(QStringLiteral("(?:src|href)=\"([^\"]*)\"")).globalMatch(page);
    // Counted so that the loop cannot pass just because the pattern matched nothing.
    int seen = 0;
    while (sources.hasNext()) {
        const QString source = sources.next().captured(1);
        ++seen;
        EXPECT_TRUE(source.startsWith(QStringLiteral("data:image/jpeg;base64,")) ||
                    source.startsWith(QStringLiteral("file:///")))
            << source.left(60).toStdString();
    }
    // Sixteen for eight photos, which is two for each photo on average.
    EXPECT_EQ(seen, 16);
    // Style sheets can load through @import and url( as well, and the src and href pattern above
    // does not see those.
    EXPECT_FALSE(page.contains(QStringLiteral("@import")));
    EXPECT_FALSE(page.contains(QStringLiteral("url(")));
}

TEST(ReportPage, MomentsAreGroupedTheirBestFrameLarge)
{
    const QString page = page_text(true);
    EXPECT_EQ(count(page, QStringLiteral("<section class=\"moment\"")), 3);
    EXPECT_EQ(count(page, QStringLiteral("<article class=\"tile")), 8);
    // Moments 1, 2, 1, 3, 2, 1, 3, 2 by rank: the best frames are ranks 1, 2 and 4.
    QRegularExpressionMatchIterator winners =
        QRegularExpression(QStringLiteral("<article class=\"tile[a-z ]* winner\" data-rank=\"(\\d+)\""))
            .globalMatch(page);
    // Collected in page order, so the comparison below checks which frames win and also that the
    // moments follow one another by their best rank.
    QStringList ranks;
    while (winners.hasNext()) {
        ranks << winners.next().captured(1);
    }
    EXPECT_EQ(ranks, QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4")}));
    EXPECT_TRUE(page.contains(QStringLiteral("<dt>时刻</dt><dd>3</dd>")));
    // Rank order inside the first moment: 1, then 3 and 6 beside it.
    const int first = page.indexOf(QStringLiteral("data-moment=\"1\""));
    const int second = page.indexOf(QStringLiteral("data-moment=\"2\""));
    // Cuts out the first moment: from its data-moment attribute up to that of the second, which
    // relies on the sections standing in the order 1, 2, 3.
    const QString moment = page.mid(first, second - first);
    EXPECT_LT(moment.indexOf(QStringLiteral("data-rank=\"1\"")), moment.indexOf(QStringLiteral("data-rank=\"3\"")));
    EXPECT_LT(moment.indexOf(QStringLiteral("data-rank=\"3\"")), moment.indexOf(QStringLiteral("data-rank=\"6\"")));
}

TEST(ReportPage, ThumbnailsGoBesideThePageOnlyPastTheLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The originals are not written for this test. The thumbnails travel in the input as JPEG
    // bytes, so the report can be made without them.
    const ReportInput input = report_fixture::input(dir.filePath(QStringLiteral("photos")), false);

    const QString embedded = dir.filePath(QStringLiteral("embedded.html"));
    // An empty string means success and anything else is the error text. No limit is passed, so
    // the default applies and the eight small thumbnails stay in the page.
    ASSERT_EQ(write_report(embedded, input), QString());
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("embedded_files"))).exists());
    QFile embedded_file(embedded);
    ASSERT_TRUE(embedded_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(embedded_file.readAll().count("src=\"data:image/jpeg;base64,"), 8);

    const QString beside = dir.filePath(QStringLiteral("beside.html"));
    // With a limit of 0 the thumbnails go to files, however small they are.
    ASSERT_EQ(write_report(beside, input, 0), QString());
    // The folder takes the page's name without its extension: beside.html gives beside_files in
    // the same directory.
    EXPECT_EQ(report_thumbnail_folder(beside), dir.filePath(QStringLiteral("beside_files")));
    for (int rank = 1; rank <= 8; ++rank) {
        // Files are named by rank, which starts at 1, while the list starts at 0: 1.jpg holds
        // ranked[0].
        QFile thumbnail(dir.filePath(QStringLiteral("beside_files/%1.jpg").arg(rank)));
        ASSERT_TRUE(thumbnail.open(QIODevice::ReadOnly)) << rank;
        // The bytes must arrive unchanged, not decoded and compressed again.
        EXPECT_EQ(thumbnail.readAll(), input.ranked[rank - 1].thumbnail.jpeg);
    }
    QFile beside_file(beside);
    ASSERT_TRUE(beside_file.open(QIODevice::ReadOnly));
    const QByteArray page = beside_file.readAll();
    EXPECT_FALSE(page.contains("data:image"));
    // The link is relative to the page, so the page and its folder can be moved together.
    EXPECT_TRUE(page.contains("<img src=\"beside_files/8.jpg\""));
}

TEST(ReportPage, ARunWithNothingScoredStillGivesAPage)
{
    ReportInput input = report_fixture::input(QStringLiteral("/photos"), false);
    // Removes only the scored photos. The two files without a score stay, and the page must still
    // list them.
    input.ranked.clear();
    const QString page = QString::fromUtf8(report_page(input));
    EXPECT_TRUE(page.contains(QStringLiteral("<dt>已评分</dt><dd>0</dd>")));
    EXPECT_FALSE(page.contains(QStringLiteral("<article")));
    // Without scores there is nothing to plot, so the histogram is left out rather than drawn
    // empty.
    EXPECT_FALSE(page.contains(QStringLiteral("id=\"histogram\"")));
    EXPECT_EQ(count(page, QStringLiteral("<li><span class=\"name\">")), 2);
    // The closing tag shows the page was built to its end and did not stop at the missing tiles.
    EXPECT_TRUE(page.endsWith(QStringLiteral("</html>\n")));
}

TEST(ReportPage, AFileThatCannotBeWrittenIsToldByName)
{
    const ReportInput input = report_fixture::input(QStringLiteral("/photos"), false);
    // The parent folder does not exist, so the page cannot be opened for writing, and the message
    // has to say which path failed.
    const QString path = QStringLiteral("/nonexistent-folder/report.html");
    const QString error = write_report(path, input);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
}

} // namespace
