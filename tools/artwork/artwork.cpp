/*
 * Holds the list of artwork sets, the sink that writes their images, and the Paint helpers the
 * draw functions share. ArtworkSink saves each image as a PNG under one output directory. It
 * records the image's relative path and optional alias in two parallel lists. writeResourceFile
 * later turns those lists into a Qt resource collection. Only images saved before that call are
 * listed, so a set's draw function must finish its saves first.
 */
#include "artwork.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QSaveFile>
#include <QXmlStreamWriter>

const std::vector<ArtworkSet> &artworkSets()
{
    // Built once, on the first call, and shared afterwards; the order here is the order in which
    // the sets are listed.
    static const std::vector<ArtworkSet> sets = {
        {"themes", "greeting bar and wallpaper of each built-in theme (Themes/<Name>/...)",
         &drawThemeArtwork},
        {"icons-white", "white line icons, logos and language flags (icons/...; input: the sample languages)",
         &drawWhiteIcons},
        {"icons-black", "black line icons, logos and language flags (icons/...; input: the sample languages)",
         &drawBlackIcons},
    };
    return sets;
}

ArtworkSink::ArtworkSink(const QString &outputDirectory, const QStringList &inputs)
    : m_outputDirectory(QDir(outputDirectory).absolutePath())
    , m_inputs(inputs)
{
}

bool ArtworkSink::save(const QString &relativePath, const QImage &image, const QString &resourceName)
{
    // Joined with a plain '/', so relativePath may hold subdirectories, such as
    // "icons/flags/x.png".
    const QString path = m_outputDirectory + QLatin1Char('/') + relativePath;
    // Creates the image's parent directory; mkpath also succeeds when the directory already
    // exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        m_error = QStringLiteral("cannot create the directory of %1").arg(path);
        return false;
    }
    // Written aside and renamed, so an interrupted build leaves no half image.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // Appended only after a successful commit, so m_files and m_aliases always have the same
    // length and match index by index, as writeResourceFile expects.
    m_files.append(relativePath);
    m_aliases.append(resourceName);
    return true;
}

bool ArtworkSink::writeResourceFile(const QString &fileName, const QString &prefix)
{
    const QString path = m_outputDirectory + QLatin1Char('/') + fileName;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE RCC>"));
    xml.writeStartElement(QStringLiteral("RCC"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("qresource"));
    xml.writeAttribute(QStringLiteral("prefix"), prefix);
    // An empty alias leaves out the attribute, so the resource path is the file path itself.
    for (int i = 0; i < m_files.size(); ++i) {
        xml.writeStartElement(QStringLiteral("file"));
        if (!m_aliases.at(i).isEmpty())
            xml.writeAttribute(QStringLiteral("alias"), m_aliases.at(i));
        xml.writeCharacters(m_files.at(i));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // Any XML writing error or failed commit leaves the temporary file uncommitted, so no partial
    // .qrc replaces the target.
    if (xml.hasError() || !file.commit()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

namespace Paint {

QImage canvas(int width, int height, const QColor &fill)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

QColor mix(const QColor &a, const QColor &b, qreal t)
{
    // Linear blend of each channel: with t = 0.25, red going from 0.0 to 1.0 gives 0.25.
    const auto blend = [t](qreal x, qreal y) { return x + (y - x) * t; };
    return QColor::fromRgbF(blend(a.redF(), b.redF()), blend(a.greenF(), b.greenF()),
                            blend(a.blueF(), b.blueF()), blend(a.alphaF(), b.alphaF()));
}

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

void linearFill(QPainter &painter, const QRectF &area, const QPointF &from, const QPointF &to,
                const std::vector<QColor> &stops)
{
    QLinearGradient gradient(from, to);
    // Spaces the stops evenly: four stops fall at 0, 1/3, 2/3 and 1; a single stop sits at 0, and
    // an empty list adds none.
    const int last = int(stops.size()) - 1;
    for (int i = 0; i <= last; ++i)
        gradient.setColorAt(last > 0 ? qreal(i) / last : 0.0, stops[i]);
    painter.fillRect(area, gradient);
}

void glow(QPainter &painter, const QPointF &centre, qreal radius, const QColor &colour)
{
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0.0, colour);
    // The outer stop keeps the colour's hue and drops only its alpha, so the edge fades out rather
    // than darkening.
    gradient.setColorAt(1.0, withAlpha(colour, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
}

} // namespace Paint
