// tarnovel-make-icon: draws the program's window icon and writes it as an ICO file.
//
// The icon is a portrait silhouette on a rounded tile with a star for "the best one", drawn
// from shapes only, so no font or display is needed.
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

constexpr int icon_size = 128;

QPolygonF star(QPointF centre, double outer, double inner)
{
    QPolygonF points;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? outer : inner;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        points << QPointF(centre.x() + radius * qCos(angle), centre.y() + radius * qSin(angle));
    }
    return points;
}

QImage draw_icon()
{
    QImage image(icon_size, icon_size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = icon_size / 128.0;

    QLinearGradient tile_fill(0, 0, 0, icon_size);
    tile_fill.setColorAt(0, QColor(0x2b, 0x8a, 0xc4));
    tile_fill.setColorAt(1, QColor(0x1b, 0x4f, 0x8a));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile_fill);
    painter.drawRoundedRect(QRectF(4 * s, 4 * s, 120 * s, 120 * s), 24 * s, 24 * s);

    // Head and shoulders, clipped to the tile's lower edge.
    QPainterPath tile;
    tile.addRoundedRect(QRectF(4 * s, 4 * s, 120 * s, 120 * s), 24 * s, 24 * s);
    painter.setClipPath(tile);
    painter.setBrush(QColor(0xf4, 0xf6, 0xf8));
    painter.drawEllipse(QPointF(58 * s, 54 * s), 22 * s, 24 * s);
    painter.drawEllipse(QRectF(18 * s, 84 * s, 80 * s, 70 * s));
    painter.setClipping(false);

    painter.setBrush(QColor(0xff, 0xc8, 0x2e));
    painter.setPen(QPen(QColor(0xb8, 0x86, 0x0b), 2 * s));
    painter.drawPolygon(star(QPointF(98 * s, 30 * s), 20 * s, 8.5 * s));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnovel-make-icon"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws the Tarnovel window icon and writes it as an ICO file."));
    parser.addHelpOption();
    const QCommandLineOption output_option(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                           QStringLiteral("The ICO file to write (default icon.ico)."),
                                           QStringLiteral("file"), QStringLiteral("icon.ico"));
    parser.addOption(output_option);
    parser.process(app);

    const QString output = parser.value(output_option);
    QImageWriter writer(output, "ico");
    if (!writer.write(draw_icon())) {
        QTextStream(stderr) << "tarnovel-make-icon: cannot write " << output << ": " << writer.errorString() << '\n';
        return 1;
    }
    return 0;
}
