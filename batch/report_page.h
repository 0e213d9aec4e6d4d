// The batch tool's report: the ranking as one HTML page that works offline and alone, to look at
// the picks, each moment's frames side by side, and the parts of every score.
//
// The page is made from plain values (ReportInput), so that it can be built and tested apart
// from the run that gathers them. Called on the main thread once the run is over.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

struct ReportThumbnail
{
    QByteArray jpeg; // a JPEG file of the photo as scored (upright); empty: none
    int width = 0;   // its size in pixels
    int height = 0;
    QRect face; // the face box the detector used, in the thumbnail's pixels; empty: none
};

struct ReportPhoto
{
    QString name; // file name inside the image folder, as listed (undecodable bytes escaped)
    double score = 0.0;
    bool pick = false;     // among the photos the run picks (copies)
    QVector<double> terms; // one per ReportInput::term_names, or empty
    int moment = 0;        // the moment it belongs to, counting from 1; 0 when the run has none
    ReportThumbnail thumbnail;
};

struct ReportFailure
{
    QString name; // the file, as listed
    QString line; // the line the run printed for it
};

struct ReportInput
{
    QString image_folder; // as given to the run
    QString model;        // the network, as given (its structure file)
    int count = 0;        // how many photos the run picks
    QDateTime made;       // when the run ended
    QStringList term_names;
    QVector<ReportPhoto> ranked; // in rank order, best first
    QVector<ReportFailure> failed;
    QStringList copy_lines; // the copy pass's lines, in order
};

// Past this many bytes of thumbnails (about 2,400 camera photos at 13 KB each), they go into a
// folder beside the page instead of into it: embedded, each costs a third more as base64 and the
// browser must parse the whole page before it shows anything, so a page of more than about
// 50 MB opens slowly and chokes editors and mail.
constexpr qint64 report_inline_thumbnail_limit = 32LL * 1024 * 1024;

// Where the thumbnails are: in the page as data URIs (an empty folder name), or as
// "<folder>/<rank>.jpg" beside it.
struct ThumbnailPlace
{
    QString folder; // relative to the page; empty: embedded
};

// The whole page, UTF-8.
QByteArray report_page(const ReportInput& input, const ThumbnailPlace& place = {});

// The folder beside the page where its thumbnails go when there are too many to embed:
// "photos.html" -> "photos_files" (the name browsers give a saved page's pictures).
QString report_thumbnail_folder(const QString& page_path);

// Writes the page (and, past report_inline_thumbnail_limit, its thumbnail folder first, so the
// page never points at a missing picture), each file whole through write_output_file. Empty
// when all was written, otherwise what went wrong, naming the file.
QString write_report(const QString& page_path, const ReportInput& input,
                     qint64 inline_limit = report_inline_thumbnail_limit);
