#pragma once

#include <QObject>
#include <QString>

class QmlListModelWrapper;

// One screensaver video, as the media player accepts its location.
class VideoFile : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path NOTIFY pathChanged)

public:
    explicit VideoFile(const QString &path, QObject *parent = nullptr);
    ~VideoFile() override;

    QString path() const { return m_path; }

signals:
    void pathChanged();

private:
    QString m_path;
};

// The videos the screensaver plays in a loop. Nothing adds videos yet, so
// the list stays empty and the screensaver shows none.
class VideoPlaylist : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool empty READ empty NOTIFY sizeChanged)
    Q_PROPERTY(int size READ size NOTIFY sizeChanged)
    Q_PROPERTY(QmlListModelWrapper *list READ list NOTIFY listChanged)

public:
    explicit VideoPlaylist(QObject *parent = nullptr);
    ~VideoPlaylist() override;

    bool empty() const;
    int size() const;
    QmlListModelWrapper *list() const { return m_list; }

public slots:
    // The video at `index`, or null outside the list.
    QObject *at(int index) const;

signals:
    void sizeChanged();
    void listChanged();

private:
    QmlListModelWrapper *m_list; // a Qt child of the playlist
};
