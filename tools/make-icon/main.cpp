// tarnovel-make-icon: draws the program's window icon and writes it as an ICO file, or as a PNG
// of any size for the desktop's icon theme.
//
// The icon is a portrait silhouette on a rounded tile with a star for "the best one", drawn
// from shapes only, so no font or display is needed.
#include "cli/qt_command_line.h"
#include "cli/version.h"

#include <QColor>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QTextStream>
#include <QtMath>

namespace {

// The size the shapes are laid out in; other sizes scale them.
constexpr int design_size = 128;
// Used twice below, for the help text and as the option's default value, so the two agree.
constexpr int default_size = 128;
// Upper limit for --size, inclusive; the help text and the error message print it from here.
constexpr int largest_size = 1024;

// Builds a five-pointed star as ten corners, 36 degrees apart, that alternate between the outer
// and the inner radius. Even corners are the points and odd ones the notches.
QPolygonF star(QPointF centre, double outer, double inner)
{
    QPolygonF points;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? outer : inner;
        // The y axis points down, so starting at -90 degrees puts the first point straight up.
        // With centre (98, 30) and radii 20 and 8.5, corner 0 lies at (98, 10) and corner 5, a
        // notch at +90 degrees, at (98, 38.5).
        const double angle = -M_PI / 2 + i * M_PI / 5;
        points << QPointF(centre.x() + radius * qCos(angle), centre.y() + radius * qSin(angle));
    }
    return points;
}

// Paints from back to front: tile, figure, star. Each coordinate is a position in the 128-pixel
// layout times s, so a new shape has to be multiplied by s too or it will sit wrong at other
// sizes.
QImage draw_icon(int icon_size)
{
    QImage image(icon_size, icon_size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels. Clearing it first keeps the margin and the area outside
    // the rounded corners transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The cast keeps the fraction: an icon size of 16 gives 0.125, where integer division would
    // give 0 and collapse all the shapes.
    const double s = double(icon_size) / design_size;

    QLinearGradient tile_fill(0, 0, 0, icon_size);
    tile_fill.setColorAt(0, QColor(0x2b, 0x8a, 0xc4));
    tile_fill.setColorAt(1, QColor(0x1b, 0x4f, 0x8a));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile_fill);
    painter.drawRoundedRect(QRectF(4 * s, 4 * s, 120 * s, 120 * s), 24 * s, 24 * s);

    // Head and shoulders, clipped to the tile's lower edge.
    QPainterPath tile;
    tile.addRoundedRect(QRectF(4 * s, 4 * s, 120 * s, 120 * s), 24 * s, 24 * s);
    // The shoulders' ellipse runs from y 84 to 154 in layout units while the tile ends at 124. The
    // clip cuts it off there and along the rounded corners.
    painter.setClipPath(tile);
    painter.setBrush(QColor(0xf4, 0xf6, 0xf8));
    painter.drawEllipse(QPointF(58 * s, 54 * s), 22 * s, 24 * s);
    painter.drawEllipse(QRectF(18 * s, 84 * s, 80 * s, 70 * s));
    painter.setClipping(false);

    painter.setBrush(QColor(0xff, 0xc8, 0x2e));
    // The pen set to none for the earlier shapes is replaced here, so the star alone gets an
    // outline, 2 layout units wide.
    painter.setPen(QPen(QColor(0xb8, 0x86, 0x0b), 2 * s));
    painter.drawPolygon(star(QPointF(98 * s, 30 * s), 20 * s, 8.5 * s));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnovel-make-icon"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tool_cli::version()));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Draws the Tarnovel window icon and writes it as an ICO file, or as a PNG file when the name "
                       "ends in .png."));
    const QCommandLineOption output_option(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                           QStringLiteral("The file to write (default icon.ico)."),
                                           QStringLiteral("file"), QStringLiteral("icon.ico"));
    const QCommandLineOption size_option(
        QStringLiteral("size"),
        QStringLiteral("Width and height in pixels, 16 to %1 (default %2).").arg(largest_size).arg(default_size),
        QStringLiteral("pixels"), QString::number(default_size));
    parser.addOptions({output_option, size_option});
    if (const std::optional<int> done = tool_cli::parse_command_line(
            parser, QCoreApplication::arguments(),
            QStringLiteral("\nExit status: 0 written; 1 the file could not be written; 2 a command-line error.\n"))) {
        return *done;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return tool_cli::usage_error(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));
    }
    bool size_ok = false;
    const int size = parser.value(size_option).toInt(&size_ok);
    // Text that is not a whole number, such as "12x", clears size_ok. 16 and 1024 themselves are
    // accepted.
    if (!size_ok || size < 16 || size > largest_size) {
        return tool_cli::usage_error(QStringLiteral("--size needs a number from 16 to %1, not \"%2\"")
                                         .arg(largest_size)
                                         .arg(parser.value(size_option)));
    }

    const QString output = parser.value(output_option);
    // The format is passed to the writer explicitly. "Icon.PNG" gives a PNG; a name with another
    // ending, or with none, gets ICO content.
    const QByteArray format = output.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? "png" : "ico";
    QImageWriter writer(output, format);
    if (!writer.write(draw_icon(size))) {
        QTextStream(stderr) << "tarnovel-make-icon: cannot write " << output << ": " << writer.errorString() << '\n';
        return 1;
    }
    return 0;
}
