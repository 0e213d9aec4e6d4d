// Writes the report pages the browser test loads: report_page_fixture DIR makes DIR/photos (the
// originals), DIR/report.html (rank order), DIR/moments.html (grouped by moment) and
// DIR/folder.html (its thumbnails in DIR/folder_files).
#include "tests/batch/report_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: report_page_fixture DIR\n");
        return 2;
    }
    const QDir dir(arguments[1]);
    const QString photos = dir.filePath(QStringLiteral("photos"));
    QString error = report_fixture::write_originals(report_fixture::input(photos, false));
    const struct
    {
        const char* page;
        bool moments;
        qint64 inline_limit;
    } pages[] = {{"report.html", false, report_inline_thumbnail_limit},
                 {"moments.html", true, report_inline_thumbnail_limit},
                 {"folder.html", false, 0}};
    for (const auto& page : pages) {
        if (error.isEmpty()) {
            error = write_report(dir.filePath(QString::fromLatin1(page.page)),
                                 report_fixture::input(photos, page.moments), page.inline_limit);
        }
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "report_page_fixture: %s\n", error.toUtf8().constData());
        return 1;
    }
    return 0;
}
