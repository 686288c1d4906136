#pragma once

#include "base/boundedfile.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>

// The door grid's layout, read from a JSON file (defaultFileName() in the
// working directory): a top-level object whose "lockerSpec" array lists the
// columns. The file is read and checked once per change: every use looks at
// the file's identity, size and times, and reads it again only when they
// changed (or changed too recently to tell), so a new file shows on the next
// use. A file that is there but cannot be opened or read (a worn card, say)
// is read again at every use, so the grid comes back at the first use after
// it is sound. Why a file is refused is said once, in one line, for as long
// as it stays so; a missing file is quiet (no file, no grid). A relative path
// follows the working directory.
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

    // How the file is read: readBoundedFile, or in the tests a file system
    // whose reads fail for a while.
    using Reader = std::function<BoundedRead(const QString &path, qint64 bound)>;

    // A file changed less than `settle` before it was read may change again
    // within its file system's time granularity and keep its times: it is
    // read again at each use until it has stayed put that long.
    explicit LockerLayoutSpecification(const QString &path, QObject *parent = nullptr,
                                       std::chrono::milliseconds settle = std::chrono::seconds(2));
    ~LockerLayoutSpecification() override;

    QString path() const { return m_path; }
    void setReader(Reader reader) { m_reader = std::move(reader); }

    // The file is a regular file within the bounds above, not empty, and
    // holds a JSON object. Why it is not is said once (a missing file
    // excepted).
    bool valid() const;

public slots:
    // The file's top-level object as a variant map; empty when it is not
    // valid. When the file does not open or its read fails, each call also
    // logs the path and the reason, for a missing file too.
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
    qint64 m_settleMs;
    Reader m_reader;
    // The last read: the file's stamp then, when it was read, and its
    // outcome. None (m_read false) after a read that failed.
    mutable bool m_read = false;
    mutable Stamp m_stamp;
    mutable QDateTime m_readAt;
    mutable bool m_valid = false;
    mutable QVariantMap m_specification;
    // Why the file did not open or read; logged at each call for the map.
    mutable QString m_openError;
    // The refusal last logged, and the cells last left out, so that a file
    // read again unchanged is not logged again.
    mutable QString m_loggedRefusal;
    mutable QStringList m_loggedCells;
};
