// The icons the screens name under "qrc:///icons/", the two logos and one
// flag per sample language, in two inks: white line-art for dark themes and
// black for light ones. Every icon is drawn on a 100 x 100 grid (logos on
// 300 x 100) and scaled to the size its name carries.
#include "artwork.h"

#include <QFile>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QUrl>
#include <QtMath>

#include <cmath>
#include <functional>

namespace {

using Draw = std::function<void(QPainter &, const QColor &)>;

// One entry of the icon table: the output file name, its pixel size, and the function that draws
// it on a grid 100 units high.
struct Icon
{
    const char *name;
    int width;
    int height;
    Draw draw;
};

// ---- pens and brushes -------------------------------------------------------

void stroke(QPainter &p, const QColor &ink, qreal width = 7)
{
    // Round caps and joins keep line ends soft; the width is in grid units, so the default 7
    // becomes 3.5 px on a 50 px icon.
    p.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
}

void fill(QPainter &p, const QColor &ink)
{
    // Without a pen, filled shapes keep their exact outline and are not grown by half a stroke.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
}

void dot(QPainter &p, const QColor &ink, QPointF centre, qreal radius)
{
    fill(p, ink);
    p.drawEllipse(centre, radius, radius);
}

// Clears a disc, so a badge drawn over another shape stands apart from it.
void clearDisc(QPainter &p, QPointF centre, qreal radius)
{
    p.save();
    // Clear mode makes the covered pixels transparent whatever the brush colour; save and restore
    // stop the mode from leaking into later drawing.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(centre, radius, radius);
    p.restore();
}

void polyline(QPainter &p, std::initializer_list<QPointF> points)
{
    p.drawPolyline(QPolygonF(QVector<QPointF>(points)));
}

void polygon(QPainter &p, std::initializer_list<QPointF> points)
{
    p.drawPolygon(QPolygonF(QVector<QPointF>(points)));
}

QPointF onCircle(QPointF centre, qreal radius, qreal degrees)
{
    const qreal a = qDegreesToRadians(degrees);
    // y is subtracted because screen y grows downward, so angles run counter-clockwise from three
    // o'clock as in drawArc: 90° at radius 10 around (50, 50) gives (50, 40).
    return {centre.x() + radius * std::cos(a), centre.y() - radius * std::sin(a)};
}

// An arc (Qt angles: counter-clockwise from three o'clock) ending in an
// arrow head that points along the arc's direction.
void arcArrow(QPainter &p, const QColor &ink, QPointF centre, qreal radius, qreal start, qreal span,
              qreal width)
{
    stroke(p, ink, width);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // drawArc takes sixteenths of a degree, so -320° becomes -5120.
    p.drawArc(box, int(start * 16), int(span * 16));

    const qreal end = qDegreesToRadians(start + span);
    const QPointF tip = onCircle(centre, radius, start + span);
    const qreal sign = span >= 0 ? 1 : -1;
    // This is the derivative of onCircle with respect to the angle, (-sin, -cos), flipped for a
    // negative, clockwise span so that it points the way the arc travels.
    const QPointF tangent(-std::sin(end) * sign, -std::cos(end) * sign);
    // The outward radial direction at the tip, used to set the width of the arrow head.
    const QPointF normal(std::cos(end), -std::sin(end));
    fill(p, ink);
    // The head reaches 1.6 widths past the tip and its base sits 0.4 widths behind it, spreading
    // 1.4 widths on each side. For width 6 that is 9.6 units ahead and 16.8 units across.
    polygon(p, {tip + tangent * (width * 1.6), tip - tangent * (width * 0.4) + normal * (width * 1.4),
                tip - tangent * (width * 0.4) - normal * (width * 1.4)});
}

// ---- shapes ----------------------------------------------------------------

void check(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 10);
    polyline(p, {{20, 53}, {41, 73}, {80, 30}});
}

void cross(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 10);
    p.drawLine(QPointF(25, 25), QPointF(75, 75));
    p.drawLine(QPointF(75, 25), QPointF(25, 75));
}

// Points left, like a back key: the screens turn it for the other directions.
void chevron(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 10);
    polyline(p, {{64, 16}, {30, 50}, {64, 84}});
}

void back(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 8);
    p.drawLine(QPointF(82, 50), QPointF(22, 50));
    polyline(p, {{46, 25}, {20, 50}, {46, 75}});
}

void about(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 6);
    p.drawEllipse(QPointF(50, 50), 42, 42);
    dot(p, ink, {50, 29}, 6);
    stroke(p, ink, 9);
    p.drawLine(QPointF(50, 45), QPointF(50, 74));
}

void exclamation(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 6);
    polygon(p, {{50, 9}, {92, 86}, {8, 86}});
    stroke(p, ink, 9);
    p.drawLine(QPointF(50, 36), QPointF(50, 60));
    dot(p, ink, {50, 74}, 5.5);
}

void gear(QPainter &p, const QColor &ink)
{
    const QPointF centre(50, 50);
    QPainterPath outline;
    const int teeth = 8;
    // Four points per tooth make 32 points for 8 teeth, each 11.25° apart, offset by half a step.
    for (int i = 0; i < teeth * 4; ++i) {
        // Each tooth: rise, top, fall, root.
        const qreal angle = 360.0 * i / (teeth * 4) + 360.0 / (teeth * 8);
        // Points 1 and 2 of each group of four lie on the outer radius and form the tooth's top;
        // points 0 and 3 lie on the root radius.
        const qreal radius = (i % 4 == 1 || i % 4 == 2) ? 44 : 33;
        const QPointF point = onCircle(centre, radius, angle);
        if (i == 0)
            outline.moveTo(point);
        else
            outline.lineTo(point);
    }
    outline.closeSubpath();
    outline.addEllipse(centre, 14, 14);
    // The inner circle is a second subpath, and the odd-even rule turns it into a hole instead of
    // filling it.
    outline.setFillRule(Qt::OddEvenFill);
    fill(p, ink);
    p.drawPath(outline);
}

void power(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 8);
    // Starting at 125° and spanning 290° ends at 55°, leaving a 70° gap centred on the top, where
    // the vertical line goes.
    p.drawArc(QRectF(16, 20, 68, 68), 125 * 16, 290 * 16);
    p.drawLine(QPointF(50, 10), QPointF(50, 50));
}

void assignCard(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 6);
    p.drawRoundedRect(QRectF(6, 20, 70, 46), 6, 6);
    fill(p, ink);
    p.drawRect(QRectF(6, 30, 70, 8));
    stroke(p, ink, 5);
    p.drawLine(QPointF(16, 54), QPointF(38, 54));
    // The cleared disc (radius 25) is wider than the badge ring (19) plus its pen. This cuts a gap
    // around the badge, so it must come after the card and before the badge.
    clearDisc(p, {74, 72}, 25);
    stroke(p, ink, 6);
    p.drawEllipse(QPointF(74, 72), 19, 19);
    p.drawLine(QPointF(74, 62), QPointF(74, 82));
    p.drawLine(QPointF(64, 72), QPointF(84, 72));
}

void charTerminal(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 6);
    p.drawRoundedRect(QRectF(8, 14, 84, 58), 6, 6);
    p.drawLine(QPointF(50, 72), QPointF(50, 84));
    p.drawLine(QPointF(30, 86), QPointF(70, 86));
    stroke(p, ink, 5);
    polyline(p, {{22, 31}, {31, 40}, {22, 49}});
    p.drawLine(QPointF(38, 52), QPointF(58, 52));
}

void diagnosis(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 6);
    p.drawEllipse(QPointF(50, 50), 43, 43);
    stroke(p, ink, 6);
    polyline(p, {{14, 52}, {32, 52}, {40, 32}, {52, 72}, {62, 40}, {69, 52}, {86, 52}});
}

// A bank of `columns` x `rows` doors; `filled` says which are drawn solid.
void doorGrid(QPainter &p, const QColor &ink, int columns, int rows,
              const std::function<bool(int, int)> &filled)
{
    const QRectF area(10, 10, 80, 80);
    const qreal gap = 6;
    // Each door's width is the area minus the gaps, shared out: three columns give (80 - 12) / 3 ≈
    // 22.7 units, and two rows give (80 - 6) / 2 = 37 units high.
    const qreal w = (area.width() - gap * (columns - 1)) / columns;
    const qreal h = (area.height() - gap * (rows - 1)) / rows;
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            const QRectF door(area.left() + c * (w + gap), area.top() + r * (h + gap), w, h);
            if (filled(c, r)) {
                fill(p, ink);
                p.drawRoundedRect(door, 3, 3);
            } else {
                stroke(p, ink, 4);
                // The 2-unit inset equals half the 4-unit pen, so outlined doors keep the same
                // outer edge as the filled ones.
                p.drawRoundedRect(door.adjusted(2, 2, -2, -2), 3, 3);
            }
        }
    }
}

void chooseLocker(QPainter &p, const QColor &ink)
{
    // Only the top door of the middle column is filled.
    doorGrid(p, ink, 3, 2, [](int c, int r) { return c == 1 && r == 0; });
}

void full(QPainter &p, const QColor &ink)
{
    doorGrid(p, ink, 3, 3, [](int, int) { return true; });
}

void doorStates(QPainter &p, const QColor &ink)
{
    // A closed door beside an open one.
    stroke(p, ink, 6);
    p.drawRoundedRect(QRectF(8, 12, 36, 76), 3, 3);
    dot(p, ink, {36, 50}, 4);
    stroke(p, ink, 4);
    p.drawRect(QRectF(56, 12, 36, 76));
    fill(p, ink);
    polygon(p, {{56, 12}, {74, 22}, {74, 80}, {56, 88}});
}

void history(QPainter &p, const QColor &ink)
{
    const QPointF centre(52, 52);
    // Runs clockwise from 150° through 320° and ends at 190°, where the arrow head sits.
    arcArrow(p, ink, centre, 36, 150, -320, 6);
    stroke(p, ink, 6);
    polyline(p, {{52, 30}, {52, 52}, {68, 62}});
}

void listing(QPainter &p, const QColor &ink)
{
    for (qreal y : {20.0, 40.0, 60.0, 80.0}) {
        dot(p, ink, {18, y}, 6);
        stroke(p, ink, 7);
        p.drawLine(QPointF(34, y), QPointF(86, y));
    }
}

void lockerBody(QPainter &p, const QColor &ink, const QRectF &body)
{
    stroke(p, ink, 6);
    p.drawRoundedRect(body, 5, 5);
    // A short vertical handle 12 units in from the right edge, centred vertically.
    p.drawLine(QPointF(body.right() - 12, body.center().y() - 8),
               QPointF(body.right() - 12, body.center().y() + 8));
    stroke(p, ink, 3);
    for (int i = 0; i < 3; ++i) {
        // Three vent lines at 11, 17 and 23 units below the top.
        const qreal y = body.top() + 11 + i * 6;
        p.drawLine(QPointF(body.left() + 10, y), QPointF(body.right() - 22, y));
    }
}

void locker(QPainter &p, const QColor &ink)
{
    lockerBody(p, ink, QRectF(24, 8, 52, 84));
}

void lockerOk(QPainter &p, const QColor &ink)
{
    lockerBody(p, ink, QRectF(12, 8, 50, 84));
    // The cleared radius of 26 exceeds the ring's 20, leaving a gap between the badge and the
    // locker body.
    clearDisc(p, {72, 70}, 26);
    stroke(p, ink, 5);
    p.drawEllipse(QPointF(72, 70), 20, 20);
    stroke(p, ink, 6);
    polyline(p, {{62, 70}, {69, 78}, {82, 62}});
}

void lockerOpen(QPainter &p, const QColor &ink)
{
    // The frame with a shelf, and the door swung open to the left.
    stroke(p, ink, 5);
    p.drawRect(QRectF(34, 8, 54, 84));
    stroke(p, ink, 3);
    p.drawLine(QPointF(40, 48), QPointF(82, 48));
    // The door is filled with translucent ink and then stroked with the same polygon at full ink,
    // so its face looks lighter than its edge.
    fill(p, Paint::withAlpha(ink, 90));
    polygon(p, {{34, 8}, {12, 18}, {12, 84}, {34, 92}});
    stroke(p, ink, 6);
    polygon(p, {{34, 8}, {12, 18}, {12, 84}, {34, 92}});
    p.drawLine(QPointF(18, 46), QPointF(18, 58));
}

void noConnection(QPainter &p, const QColor &ink)
{
    const QPointF base(50, 80);
    stroke(p, ink, 7);
    for (qreal radius : {18.0, 36.0, 54.0}) {
        const QRectF box(base.x() - radius, base.y() - radius, 2 * radius, 2 * radius);
        // Each arc starts at 45° and spans 90°, giving the upper quarter circle around the base at
        // three radii.
        p.drawArc(box, 45 * 16, 90 * 16);
    }
    dot(p, ink, base, 6);
    // The slash stands out from the waves behind it.
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // The clearing pen, 16 units wide, is wider than the 7-unit slash, leaving about 4.5 units of
    // gap on each side. It must run after the waves and before the slash itself.
    p.setPen(QPen(Qt::black, 16, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 14), QPointF(86, 86));
    p.restore();
    stroke(p, ink, 7);
    p.drawLine(QPointF(14, 14), QPointF(86, 86));
}

void remove(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 7);
    p.drawLine(QPointF(16, 24), QPointF(84, 24));
    stroke(p, ink, 6);
    polyline(p, {{40, 24}, {40, 13}, {60, 13}, {60, 24}});
    // stroke left no brush, so the bin body is an outline only.
    polygon(p, {{24, 32}, {29, 89}, {71, 89}, {76, 32}});
    stroke(p, ink, 5);
    p.drawLine(QPointF(42, 42), QPointF(43, 79));
    p.drawLine(QPointF(58, 42), QPointF(57, 79));
}

void shift(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 6);
    polygon(p, {{50, 12}, {88, 52}, {66, 52}, {66, 86}, {34, 86}, {34, 52}, {12, 52}});
}

void capsLock(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 6);
    polygon(p, {{50, 8}, {86, 46}, {66, 46}, {66, 68}, {34, 68}, {34, 46}, {14, 46}});
    stroke(p, ink, 8);
    p.drawLine(QPointF(34, 86), QPointF(66, 86));
}

void backspace(QPainter &p, const QColor &ink)
{
    stroke(p, ink, 6);
    polygon(p, {{34, 20}, {90, 20}, {90, 80}, {34, 80}, {8, 50}});
    p.drawLine(QPointF(48, 36), QPointF(74, 64));
    p.drawLine(QPointF(74, 36), QPointF(48, 64));
}

void theme(QPainter &p, const QColor &ink)
{
    // A painter's palette with its thumb hole.
    stroke(p, ink, 6);
    p.drawEllipse(QRectF(8, 12, 84, 76));
    p.drawEllipse(QPointF(64, 66), 9, 9);
    for (const QPointF &spot : {QPointF(30, 36), QPointF(50, 27), QPointF(71, 36), QPointF(28, 58)})
        dot(p, ink, spot, 7);
}

void updates(QPainter &p, const QColor &ink)
{
    const QPointF centre(50, 50);
    arcArrow(p, ink, centre, 34, 200, -150, 7);
    // Both arcs span -150° and start 180° apart, making the pair symmetric under a half turn.
    arcArrow(p, ink, centre, 34, 20, -150, 7);
}

// The product's mark: a locker door with a "V" cut into it.
void productMark(QPainter &p, const QColor &ink, const QRectF &box)
{
    stroke(p, ink, 7);
    p.drawRoundedRect(box, 10, 10);
    const qreal l = box.left(), t = box.top(), w = box.width(), h = box.height();
    stroke(p, ink, 9);
    // The V runs from 24% to 76% of the width and from 26% to 76% of the height of the box.
    polyline(p, {{l + w * 0.24, t + h * 0.26}, {l + w * 0.5, t + h * 0.76}, {l + w * 0.76, t + h * 0.26}});
}

// The maker's mark: a hexagon holding a small door.
void brandMark(QPainter &p, const QColor &ink, QPointF centre, qreal radius)
{
    QPolygonF hexagon;
    for (int i = 0; i < 6; ++i)
        hexagon << onCircle(centre, radius, 90 + 60 * i);
    // The pen widths scale with the radius, so the mark keeps its proportions at any size.
    stroke(p, ink, radius * 0.14);
    p.drawPolygon(hexagon);
    const QRectF door(centre.x() - radius * 0.28, centre.y() - radius * 0.45, radius * 0.56, radius * 0.9);
    stroke(p, ink, radius * 0.11);
    p.drawRect(door);
    dot(p, ink, {door.right() - radius * 0.14, door.center().y()}, radius * 0.07);
}

void wordmark(QPainter &p, const QColor &ink, const QRectF &box, const QString &text, QFont::Weight weight)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // 62% of the box height: a 72-unit box gives a 44-pixel font before the grid scale is applied.
    font.setPixelSize(int(box.height() * 0.62));
    font.setWeight(weight);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
}

void logoProduct(QPainter &p, const QColor &ink)
{
    productMark(p, ink, QRectF(8, 14, 72, 72));
    // The text box starts past the mark and reaches 296 units, inside the 300-unit width of the
    // logo grid.
    wordmark(p, ink, QRectF(96, 14, 200, 72), QStringLiteral("vantory"), QFont::Bold);
}

void logoBrand(QPainter &p, const QColor &ink)
{
    brandMark(p, ink, {50, 50}, 40);
    wordmark(p, ink, QRectF(100, 14, 196, 72), QStringLiteral("norvale"), QFont::Normal);
}

void brandIcon(QPainter &p, const QColor &ink)
{
    brandMark(p, ink, {50, 50}, 44);
}

const std::vector<Icon> &icons()
{
    // The same draw function may appear several times at different sizes. Entries are saved, and
    // listed in the resource file, in this order.
    static const std::vector<Icon> list = {
        {"Atribuircartao_50_Quayside.png", 50, 50, assignCard},
        {"Icone_brand.png", 120, 120, brandIcon},
        {"Logoff_50_Quayside.png", 50, 50, power},
        {"about_90_locker.png", 90, 90, about},
        {"backspace_keyboard_Locker.png", 64, 64, backspace},
        {"caps_keyboard_Locker.png", 64, 64, capsLock},
        {"certo_tam60_locker.png", 60, 60, check},
        {"certo_tam80_locker.png", 80, 80, check},
        {"certo_tam100_locker.png", 100, 100, check},
        {"certo_tam130_locker.png", 130, 130, check},
        {"charterminals_50_Quayside.png", 50, 50, charTerminal},
        {"diagnosis_tam130_locker.png", 130, 130, diagnosis},
        {"escolhacacifo_130_Quayside.png", 130, 130, chooseLocker},
        {"estadoportas_150_locker.png", 150, 150, doorStates},
        {"exclamacao_150_locker.png", 150, 150, exclamation},
        {"full_70_Quayside.png", 70, 70, full},
        {"historic_tam90_locker.png", 90, 90, history},
        {"listagem_150_locker.png", 150, 150, listing},
        {"locker_locker.png", 100, 100, locker},
        {"locker_ok_tam130_locker.png", 130, 130, lockerOk},
        {"locker_open_tam130_locker.png", 130, 130, lockerOpen},
        {"logo_vantory.png", 300, 100, logoProduct},
        {"noconnection_70_Quayside.png", 70, 70, noConnection},
        {"remover_150_locker.png", 150, 150, remove},
        {"seta_tam30_locker.png", 30, 30, chevron},
        {"seta_tam70_locker.png", 70, 70, chevron},
        {"seta_tam80_locker.png", 80, 80, chevron},
        {"settings_50_Quayside.png", 50, 50, gear},
        {"shift_keyboard_Locker.png", 64, 64, shift},
        {"theme_50_Quayside.png", 50, 50, theme},
        {"updates_50_Quayside.png", 50, 50, updates},
        {"updates_100_Quayside.png", 100, 100, updates},
        {"voltar_atras_locker.png", 64, 64, back},
        {"xis_tam55_locker.png", 55, 55, cross},
        {"xis_tam70_locker.png", 70, 70, cross},
        {"xis_tam80_locker.png", 80, 80, cross},
        {"xis_tam100_locker.png", 100, 100, cross},
        {"logo_brand.png", 300, 100, logoBrand},
    };
    return list;
}

QImage render(const Icon &icon, const QColor &ink)
{
    // The canvas starts transparent, so unpainted grid areas and cleared discs stay see-through.
    QImage image = Paint::canvas(icon.width, icon.height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The grid is 100 units high; wide images keep the same unit.
    const qreal unit = icon.height / 100.0;
    painter.scale(unit, unit);
    icon.draw(painter, ink);
    return image;
}

// ---- language flags ---------------------------------------------------------

struct Language
{
    QString label;
    QString code;
    QList<QColor> colours;
};

// Reads the sample-language file: "Order|Label|Filename|Code|Flag colours".
bool readLanguages(const QString &path, QList<Language> &languages, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the sample languages %1: %2").arg(path, file.errorString());
        return false;
    }
    // The file is split on '\n' only; trimming each line also removes any trailing '\r'. Index i +
    // 1 is the line number given in errors.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QHash<QString, int> seen;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Captures i, so every error names the line being read; its false return ends the whole
        // read.
        const auto fail = [&](const QString &why) {
            error = QStringLiteral("%1:%2: %3").arg(path).arg(i + 1).arg(why);
            return false;
        };
        const QStringList fields = line.split(QLatin1Char('|'));
        // Exactly five fields are required, so a label that holds '|' is rejected.
        if (fields.size() != 5)
            return fail(QStringLiteral("expected 5 fields separated by '|'"));
        bool orderOk = false;
        // The order is parsed only to check it; the flags keep the order of the file.
        fields.at(0).trimmed().toInt(&orderOk);
        if (!orderOk)
            return fail(QStringLiteral("the order is not a whole number"));
        Language language;
        language.label = fields.at(1).trimmed();
        language.code = fields.at(3).trimmed();
        // A '/' is rejected because the label becomes part of the flag's resource path.
        if (language.label.isEmpty() || language.label.contains(QLatin1Char('/')))
            return fail(QStringLiteral("the label is empty or holds a '/'"));
        // Two equal labels would give two flags the same file and resource name.
        if (seen.contains(language.label))
            return fail(QStringLiteral("the label %1 is listed twice").arg(language.label));
        seen.insert(language.label, i);
        // Colours are separated by spaces, and runs of spaces are skipped; each name must be one
        // that QColor accepts, such as "#rrggbb".
        for (const QString &name : fields.at(4).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QColor colour(name);
            if (!colour.isValid())
                return fail(QStringLiteral("%1 is not a colour").arg(name));
            language.colours << colour;
        }
        // An empty colour list is refused, so flag can always divide by the stripe count and pick
        // a middle stripe.
        if (language.colours.isEmpty())
            return fail(QStringLiteral("the flag has no colours"));
        languages << language;
    }
    if (languages.isEmpty()) {
        error = QStringLiteral("%1 lists no language").arg(path);
        return false;
    }
    return true;
}

QImage flag(const Language &language, const QColor &ink)
{
    const QSizeF size(96, 64);
    QImage image = Paint::canvas(int(size.width()), int(size.height()));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // The 1.5 px inset keeps the 3 px border, centred on the shape, inside the 96 x 64 image.
    const QRectF area = QRectF(QPointF(0, 0), size).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 8, 8);
    painter.save();
    painter.setClipPath(shape);
    const int stripes = language.colours.size();
    const qreal stripe = area.height() / stripes;
    for (int i = 0; i < stripes; ++i)
        painter.fillRect(QRectF(area.left(), area.top() + i * stripe, area.width(), stripe + 0.5),
                         language.colours.at(i));
    painter.restore();

    if (!language.code.isEmpty()) {
        // The code in black or white, whichever reads better on the middle.
        const QColor middle = language.colours.at(stripes / 2);
        const bool light = middle.lightnessF() > 0.55;
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(26);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(light ? QColor(Qt::black) : QColor(Qt::white));
        painter.drawText(area, Qt::AlignCenter, language.code);
    }

    // The border is drawn last, in ink, so it lies over both the stripes and the code.
    painter.setPen(QPen(ink, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    return image;
}

bool drawIcons(ArtworkSink &sink, const QColor &ink)
{
    // Exactly one input is required: the sample-language file.
    if (sink.inputs().size() != 1) {
        sink.setError(QStringLiteral("needs one input: the sample-language file"));
        return false;
    }
    QList<Language> languages;
    QString error;
    if (!readLanguages(sink.inputs().first(), languages, error)) {
        sink.setError(error);
        return false;
    }

    // Icons are saved before flags, and the first failed save stops the set, leaving the sink's
    // error as save set it.
    for (const Icon &icon : icons()) {
        if (!sink.save(QStringLiteral("icons/") + QLatin1String(icon.name), render(icon, ink)))
            return false;
    }
    // Labels are not always plain file names ("Português"): the files get a
    // percent-encoded name and the resource the label itself.
    for (const Language &language : qAsConst(languages)) {
        // Percent-encoding keeps ASCII letters, digits and "-._~" and turns other bytes into %XX.
        // The file gets the encoded name, while the alias keeps the label, so the resource path is
        // the label itself.
        const QString file = QString::fromLatin1(QUrl::toPercentEncoding(language.label));
        if (!sink.save(QStringLiteral("icons/flags/%1.png").arg(file), flag(language, ink),
                       QStringLiteral("icons/flags/%1.png").arg(language.label)))
            return false;
    }
    return true;
}

} // namespace

bool drawWhiteIcons(ArtworkSink &sink)
{
    // The two sets differ only in ink: white here, black below.
    return drawIcons(sink, Qt::white);
}

bool drawBlackIcons(ArtworkSink &sink)
{
    return drawIcons(sink, Qt::black);
}
