// The greeting bar and wallpaper of each built-in theme, painted from the
// theme's own colours: a diagonal colour wash, soft light, and the faint
// outline of a bank of locker doors.
#include "artwork.h"

#include "app/themepalette.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr int kBarHeight = 120;

struct Colours
{
    QColor primary, secondary, tertiary, quaternary;
};

Colours coloursOf(const ThemePalette::Palette &palette)
{
    return {QColor(QLatin1String(palette.primary)), QColor(QLatin1String(palette.secondary)),
            QColor(QLatin1String(palette.tertiary)), QColor(QLatin1String(palette.quaternary))};
}

QImage wallpaper(const Colours &c, int variant)
{
    QImage image = Paint::canvas(kScreenWidth, kScreenHeight, c.primary);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = image.rect();

    Paint::linearFill(painter, area, area.topLeft(), area.bottomRight(),
                      {c.primary.darker(135), c.primary, c.secondary, c.tertiary.darker(110)});

    // Soft light; the placement shifts a little from theme to theme.
    const qreal shift = 90.0 * variant;
    Paint::glow(painter, {980.0 - shift, 160.0}, 520, Paint::withAlpha(c.quaternary, 110));
    Paint::glow(painter, {180.0 + shift, 720.0}, 420, Paint::withAlpha(c.secondary.lighter(130), 90));
    Paint::glow(painter, {640.0, 400.0}, 300, Paint::withAlpha(Qt::white, 28));

    // A bank of locker doors, drawn as faint outlines on the right.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Paint::withAlpha(Qt::white, 36), 2.0));
    const int columns = 4;
    const qreal doorWidth = 92, gap = 14, left = kScreenWidth - columns * (doorWidth + gap) - 40;
    const int rowsPerColumn[columns] = {3, 5, 4, 3};
    for (int column = 0; column < columns; ++column) {
        const int rows = rowsPerColumn[(column + variant) % columns];
        const qreal top = 150, height = 520, doorHeight = (height - (rows - 1) * gap) / rows;
        for (int row = 0; row < rows; ++row) {
            const QRectF door(left + column * (doorWidth + gap), top + row * (doorHeight + gap),
                              doorWidth, doorHeight);
            painter.drawRoundedRect(door, 6, 6);
            painter.drawLine(QPointF(door.right() - 16, door.center().y() - 10),
                             QPointF(door.right() - 16, door.center().y() + 10));
        }
    }

    // Darker towards the bottom, where the greeting text and buttons sit.
    Paint::linearFill(painter, area, {0, kScreenHeight * 0.45}, {0, qreal(kScreenHeight)},
                      {Paint::withAlpha(Qt::black, 0), Paint::withAlpha(Qt::black, 90)});
    return image;
}

QImage bar(const Colours &c)
{
    QImage image = Paint::canvas(kScreenWidth, kBarHeight);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = image.rect();

    Paint::linearFill(painter, area, area.topLeft(), area.topRight(),
                      {c.primary, c.secondary, c.tertiary, c.quaternary});
    // Sheen on the upper half, shade along the lower edge.
    Paint::linearFill(painter, area, area.topLeft(), area.bottomLeft(),
                      {Paint::withAlpha(Qt::white, 60), Paint::withAlpha(Qt::white, 0),
                       Paint::withAlpha(Qt::black, 0), Paint::withAlpha(Qt::black, 70)});

    // A row of chevrons, the bar's only ornament.
    painter.setPen(QPen(Paint::withAlpha(Qt::white, 50), 3.0, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    for (qreal x = 40; x < kScreenWidth; x += 48) {
        QPainterPath chevron;
        chevron.moveTo(x, kBarHeight * 0.35);
        chevron.lineTo(x + 12, kBarHeight * 0.5);
        chevron.lineTo(x, kBarHeight * 0.65);
        painter.drawPath(chevron);
    }
    painter.fillRect(QRectF(0, kBarHeight - 3, kScreenWidth, 3), Paint::withAlpha(Qt::white, 80));
    return image;
}

} // namespace

bool drawThemeArtwork(ArtworkSink &sink)
{
    int variant = 0;
    for (const ThemePalette::Palette &palette : ThemePalette::kBuiltIn) {
        const Colours colours = coloursOf(palette);
        const QString directory = QStringLiteral("Themes/%1/").arg(QLatin1String(palette.name));
        if (!sink.save(directory + QStringLiteral("wallpaper.png"), wallpaper(colours, variant))
            || !sink.save(directory + QStringLiteral("bar.png"), bar(colours)))
            return false;
        ++variant;
    }
    return true;
}
