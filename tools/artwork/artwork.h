#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

class QPainter;

// Collects the images one artwork set draws into an output directory and
// writes the resource file that lists them.
class ArtworkSink
{
public:
    explicit ArtworkSink(const QString &outputDirectory, const QStringList &inputs = {});

    // Saves `image` as PNG under `relativePath` (directories are made). A
    // non-empty `resourceName` lists it under that name instead, for names
    // that should not be file names on the build machine.
    bool save(const QString &relativePath, const QImage &image, const QString &resourceName = QString());
    // Writes `<output>/<fileName>` listing every saved image under `prefix`.
    bool writeResourceFile(const QString &fileName, const QString &prefix = QStringLiteral("/"));

    QString outputDirectory() const { return m_outputDirectory; }
    // The data files named on the command line after the output directory.
    const QStringList &inputs() const { return m_inputs; }
    const QStringList &files() const { return m_files; }
    // Reports a failure of the drawing itself; the tool prints it.
    void setError(const QString &error) { m_error = error; }
    QString error() const { return m_error; }

private:
    QString m_outputDirectory;
    QStringList m_inputs;
    QStringList m_files;
    QStringList m_aliases;
    QString m_error;
};

// One named set of images. To add a set, write its draw function and list it
// in artworkSets() (artwork.cpp).
struct ArtworkSet
{
    const char *name;
    const char *description;
    bool (*draw)(ArtworkSink &sink);
};

const std::vector<ArtworkSet> &artworkSets();

// Small painting helpers shared by the sets.
namespace Paint {

QImage canvas(int width, int height, const QColor &fill = Qt::transparent);
QColor mix(const QColor &a, const QColor &b, qreal t);
QColor withAlpha(QColor colour, int alpha);
// A linear gradient through `stops` (evenly spaced) from `from` to `to`.
void linearFill(QPainter &painter, const QRectF &area, const QPointF &from, const QPointF &to,
                const std::vector<QColor> &stops);
// A soft disc fading from `colour` at its centre to transparent at `radius`.
void glow(QPainter &painter, const QPointF &centre, qreal radius, const QColor &colour);

} // namespace Paint

// Sets.
bool drawThemeArtwork(ArtworkSink &sink);
bool drawWhiteIcons(ArtworkSink &sink);
bool drawBlackIcons(ArtworkSink &sink);
