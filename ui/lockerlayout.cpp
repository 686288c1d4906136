/*
 * Caches the door grid's layout file between uses: each valid() or specification() call runs
 * refresh(), which stats the file and compares a Stamp of path, device, inode, size and both times
 * with that of the last read. Only on a difference, after a failed read, or while the last change
 * is inside the settle window does it read the file through m_reader. It then checks size,
 * emptiness and JSON shape, and bounds columns, cells and spans. Every outcome lands in the
 * mutable fields the two getters read; fail() resets them, and refusals and left-out cells are
 * logged only when they differ from those logged last.
 */
#include "ui/lockerlayout.h"

#include "base/boundedfile.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtNumeric>

#include <cerrno>

#include <sys/stat.h>

namespace {

// Folds a timespec into one count, e.g. 2 s and 5 ns give 2000000005, so stamps and the settle
// check compare plain integers.
qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// A cell's "colSpan" as the grid reads it (a number, or a text of one);
// NaN when it reads as none, which the grid refuses on its own.
double spanOf(const QJsonValue &span)
{
    // A JSON number passes as it is, so zero, negatives and fractions come back unchanged; only
    // values above kMaxSpan are acted on by the caller.
    if (span.isDouble())
        return span.toDouble();
    if (span.isString()) {
        bool ok = false;
        // Text such as " 4 " is trimmed and reads as 4; "four" fails the conversion and falls
        // through to NaN.
        const double value = span.toString().trimmed().toDouble(&ok);
        if (ok)
            return value;
    }
    // Anything else, such as a bool, null or a missing key, gives NaN, which the caller's !(span >
    // kMaxSpan) keeps.
    return qQNaN();
}

// How a line names a cell: its place, and its door when it names one.
QString cellName(int column, int cell, const QJsonObject &object)
{
    // Places count from 1 for the log, so column index 0, cell index 2 reads "column 1, cell 3".
    QString name = QStringLiteral("column %1, cell %2").arg(column + 1).arg(cell + 1);
    if (object.contains(QStringLiteral("empty")))
        return name + QStringLiteral(" (blank)");
    const QJsonValue number = object.value(QStringLiteral("number"));
    // A numeric door shows as QString::number gives it; a text door is cut to 32 characters so the
    // line stays short.
    if (number.isDouble() || number.isString())
        name += QStringLiteral(" (door %1)").arg(number.isDouble() ? QString::number(number.toDouble())
                                                                   : number.toString().left(32));
    return name;
}

} // namespace

bool LockerLayoutSpecification::Stamp::operator==(const Stamp &other) const
{
    // The absolute path takes part, so the same file reached from another working directory counts
    // as a new version and is read again.
    return absolutePath == other.absolutePath && device == other.device && inode == other.inode
           && size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

// The settle window is kept as a millisecond count to subtract from epoch milliseconds in
// refresh(); reads go through readBoundedFile until setReader replaces it.
LockerLayoutSpecification::LockerLayoutSpecification(const QString &path, QObject *parent,
                                                     std::chrono::milliseconds settle)
    : QObject(parent)
    , m_path(path)
    , m_settleMs(qint64(settle.count()))
    , m_reader(readBoundedFile)
{
}

LockerLayoutSpecification::~LockerLayoutSpecification() = default;

void LockerLayoutSpecification::refresh() const
{
    const auto toStamp = [](const QString &absolutePath, const struct stat &info) {
        Stamp stamp;
        stamp.absolutePath = absolutePath;
        stamp.device = quint64(info.st_dev);
        stamp.inode = quint64(info.st_ino);
        stamp.size = qint64(info.st_size);
        stamp.modifiedNs = nanoseconds(info.st_mtim);
        stamp.changedNs = nanoseconds(info.st_ctim);
        return stamp;
    };
    // Turns any refusal into an invalid, empty result; openError is kept apart so specification()
    // can log it at each call, while the refusal line is logged only when it differs from the last
    // one logged.
    const auto fail = [this](const QString &openError, const QString &refusal) {
        m_valid = false;
        m_specification.clear();
        m_openError = openError;
        // Clearing the logged cells makes the same left-out cells be logged again once the file is
        // accepted after a refusal.
        m_loggedCells.clear();
        // A missing file is quiet, and what comes after it is said afresh.
        if (refusal.isEmpty())
            m_loggedRefusal.clear();
        if (refusal.isEmpty() || refusal == m_loggedRefusal)
            return;
        m_loggedRefusal = refusal;
        qCritical() << "[LockerLayoutSpecification] layout file" << m_path << qPrintable(refusal);
    };

    // A file that cannot be opened or read is said, and read again at the
    // next use whatever its stamp: a worn card's reads may fail for a while.
    // Only a name that is not there at all is quiet; a link to nothing is
    // a file that cannot be opened.
    const QString absolutePath = QDir::current().absoluteFilePath(m_path);
    // stat() takes the path in the file system's encoding.
    const QByteArray file = QFile::encodeName(absolutePath);
    // Forgets the last read, so the next use reads again whatever the stamp; in each branch the
    // error text becomes m_openError.
    const auto unreadable = [&](int error, const QString &refusal) {
        m_read = false;
        switch (whatFailedToOpen(absolutePath, error)) {
        case OpenFailure::NotThere:
            // An empty refusal makes fail() log nothing and forget the last logged refusal.
            return fail(qt_error_string(error), QString());
        case OpenFailure::LinkToNothing:
            return fail(qt_error_string(error), QStringLiteral("is a link to a file that is not there"));
        case OpenFailure::There:
            break;
        }
        fail(qt_error_string(error), refusal.arg(qt_error_string(error)));
    };

    struct stat info {};
    if (::stat(file.constData(), &info) != 0)
        return unreadable(errno, QStringLiteral("can not be opened: %1"));
    const Stamp looked = toStamp(absolutePath, info);
    if (m_read && looked == m_stamp) {
        // The later of the modification and status-change times, cut to milliseconds to meet
        // m_readAt.
        const qint64 changed = qMax(looked.modifiedNs, looked.changedNs) / 1000000;
        // With a 2000 ms settle and a last change at t=500 ms: read at t=1000, 500 < 1000-2000
        // fails and the file is read again; read at t=3000, 500 < 1000 holds and the cached result
        // stands.
        if (changed < m_readAt.toMSecsSinceEpoch() - m_settleMs)
            return;
    }
    // Marked read before reading, so a later refusal of the content keeps m_read true and an
    // unchanged refused file is neither read nor logged again.
    m_read = true;
    m_stamp = looked;
    m_readAt = QDateTime::currentDateTimeUtc();

    const BoundedRead read = m_reader(absolutePath, kMaxFileSize);
    // The stamp is taken again from the info the read returned, so the cache describes the version
    // actually read rather than the one stat saw a moment earlier.
    if (read.outcome != BoundedRead::OpenFailed)
        m_stamp = toStamp(absolutePath, read.info);
    switch (read.outcome) {
    case BoundedRead::Read:
        break;
    case BoundedRead::OpenFailed:
        return unreadable(read.error, QStringLiteral("can not be opened: %1"));
    case BoundedRead::ReadFailed:
        return unreadable(read.error, QStringLiteral("can not be read: %1"));
    case BoundedRead::NotRegular:
        return fail(QString(), QStringLiteral("is not a regular file"));
    case BoundedRead::TooLarge:
        // A negative size means the reader gives no count, so the line names only the bound.
        if (read.size < 0)
            return fail(QString(), QStringLiteral("holds more than %1 bytes").arg(kMaxFileSize));
        return fail(QString(), QStringLiteral("holds %1 bytes, more than %2").arg(read.size).arg(kMaxFileSize));
    }
    const QByteArray &content = read.content;
    if (content.isEmpty())
        return fail(QString(), QStringLiteral("is empty"));

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QString(), QStringLiteral("is not valid JSON: \"%1\" at offset %2")
                                   .arg(error.errorString())
                                   .arg(error.offset));
    // A top-level array or scalar parses but is refused, since the result is a variant map of the
    // object's keys.
    if (!document.isObject())
        return fail(QString(), QStringLiteral("does not hold a JSON object"));
    QJsonObject object = document.object();

    // Every column and cell becomes an item of the screens.
    const QJsonValue columns = object.value(QStringLiteral("lockerSpec"));
    QStringList leftOut;
    // A missing or non-array "lockerSpec" is passed through untouched; only an array is bounded
    // and trimmed.
    if (columns.isArray()) {
        QJsonArray list = columns.toArray();
        // Both bounds are checked before any cell is looked at; an entry that is not an array
        // counts as zero cells, e.g. [[a,b],"x",[c]] counts 3.
        if (list.size() > kMaxColumns)
            return fail(QString(),
                        QStringLiteral("has %1 columns, more than %2").arg(list.size()).arg(kMaxColumns));
        int cells = 0;
        for (const QJsonValue &column : qAsConst(list))
            cells += column.isArray() ? column.toArray().size() : 0;
        if (cells > kMaxCells)
            return fail(QString(), QStringLiteral("has %1 cells, more than %2").arg(cells).arg(kMaxCells));

        // A span beyond any layout would squeeze the rest of its column to
        // nothing: that cell alone is left out.
        for (int c = 0; c < list.size(); ++c) {
            if (!list.at(c).isArray())
                continue;
            QJsonArray column = list.at(c).toArray();
            QStringList columnLeftOut;
            // Walking backwards keeps the indices still to visit valid after removeAt; prepending
            // keeps the lines in file order, e.g. oversized cells 2 and 5 are found as 5 then 2
            // and logged as 2, 5.
            for (int i = column.size() - 1; i >= 0; --i) {
                const QJsonObject cell = column.at(i).toObject();
                const QJsonValue span = cell.value(QStringLiteral("colSpan"));
                // NaN fails every comparison, so a span that reads as none stays; a span of 513 is
                // removed, 512 stays.
                if (!(spanOf(span) > kMaxSpan))
                    continue;
                const QString shown = span.isDouble() ? QString::number(span.toDouble())
                                                      : QLatin1Char('"') + span.toString().left(32) + QLatin1Char('"');
                columnLeftOut.prepend(
                    QStringLiteral("%1 left out: colSpan %2 is more than %3, the most rows a layout holds")
                        .arg(cellName(c, i, cell), shown)
                        .arg(kMaxSpan));
                column.removeAt(i);
            }
            leftOut += columnLeftOut;
            // The column is a copy, so it is written back into the list, and the list into the
            // object below.
            list.replace(c, column);
        }
        // The object is rewritten only when a cell was removed.
        if (!leftOut.isEmpty())
            object.insert(QStringLiteral("lockerSpec"), list);
    }

    m_valid = true;
    // The map is the whole top-level object, other keys included, with oversized cells already
    // gone.
    m_specification = object.toVariantMap();
    m_openError.clear();
    m_loggedRefusal.clear();
    // Left-out cells are logged only when the list differs from the one logged last, so a file
    // read again unchanged during its settle window stays quiet.
    if (leftOut != m_loggedCells) {
        m_loggedCells = leftOut;
        for (const QString &line : qAsConst(leftOut))
            qCritical() << "[LockerLayoutSpecification] layout file" << m_path << qPrintable(line);
    }
}

bool LockerLayoutSpecification::valid() const
{
    // A missing file is quiet here: no file means no grid.
    refresh();
    // Only the refusal line of refresh() can be logged through this path; m_openError is left to
    // specification().
    return m_valid;
}

QVariantMap LockerLayoutSpecification::specification() const
{
    refresh();
    // m_openError is set for every open or read failure, a missing file included, so this line
    // repeats at each call while it lasts.
    if (!m_openError.isEmpty())
        qCritical() << "error loading locker layout specification, " << m_path << m_openError;
    return m_valid ? m_specification : QVariantMap();
}
