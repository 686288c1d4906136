#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The door grid's layout, read from a JSON file (defaultFileName() in the
// working directory): a top-level object whose "lockerSpec" array lists the
// columns. The file is read and checked once per change: every use looks at
// the file's identity, size and times, and reads it again only when they
// changed (or changed too recently to tell), so a new file shows on the next
// use. A relative path follows the working directory.
class LockerLayoutSpecification : public QObject
{
    Q_OBJECT
    // Nothing emits validChanged: screens read it once.
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)

public:
    // Far above a real layout (a bank of twenty doors takes under 1 KiB), so
    // that a huge file, a pipe or a device never holds the screens.
    static constexpr qint64 kMaxFileSize = 256 * 1024;
    // More than a bank of lockers holds.
    static constexpr int kMaxColumns = 64;
    static constexpr int kMaxCells = 512;
    // A cell's "colSpan", the row units it takes of its column's height:
    // no more rows than a layout holds cells. A cell beyond it is left out
    // with a line; the rest of the file is drawn.
    static constexpr int kMaxSpan = kMaxCells;

    // The file's name in the working directory; installed lockers carry it
    // under this name.
    static QString defaultFileName() { return QStringLiteral("layout-spec.json"); }

    explicit LockerLayoutSpecification(const QString &path, QObject *parent = nullptr);
    ~LockerLayoutSpecification() override;

    QString path() const { return m_path; }

    // The file is a regular file within the bounds above, not empty, and
    // holds a JSON object.
    bool valid() const;

public slots:
    // The file's top-level object as a variant map; empty when the file does
    // not open or is not valid (both logged).
    QVariantMap specification() const;

signals:
    void validChanged();

private:
    // What identifies one version of the file without reading it.
    struct Stamp
    {
        QString absolutePath;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;

        bool operator==(const Stamp &other) const;
    };

    // Brings the cached read up to date with the file.
    void refresh() const;

    QString m_path;
    // The last read: the file's stamp then, when it was read, and its outcome.
    mutable bool m_read = false;
    mutable Stamp m_stamp;
    mutable QDateTime m_readAt;
    mutable bool m_valid = false;
    mutable QVariantMap m_specification;
    // Why the file did not open; said at each specification(), as a missing
    // file is no fault until the grid is asked for.
    mutable QString m_openError;
    // The refusal last logged, and the cells last left out, so that a file
    // read again unchanged is not logged again.
    mutable QString m_loggedRefusal;
    mutable QStringList m_loggedCells;
};
