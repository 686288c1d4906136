#pragma once

#include "db/core/connection.h"

#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

#include <sqlite3.h>

#include <cstddef>
#include <vector>

namespace DB {
namespace Internal {

// Whether a string holds its own characters (literals and ordinary strings
// do; QString::fromRawData does not, over a buffer its owner may change).
// For such a string, a kept copy shares its data, so another string with the
// same data pointer holds the same text.
inline bool ownsItsData(const QString &text)
{
    return const_cast<QString &>(text).data_ptr()->offset == sizeof(QStringData);
}

// A failure as the driver reports it.
struct StatementError
{
    QString driverText;
    QString databaseText;
    QString nativeErrorCode;
    QSqlError::ErrorType type = QSqlError::NoError;

    QSqlError toSqlError() const { return QSqlError(driverText, databaseText, type, nativeErrorCode); }
};

// One statement of the connection. The Qt driver prepares it and owns its
// SQLite handle (so preparing fails with the driver's own errors, and closing
// the connection finalises it); binding, running, stepping and reading go
// straight to SQLite on that handle, with the driver's value conversions,
// error texts and row positions, but without its copy of every row.
//
// A handle is used only while the connection that prepared it is open
// (live()); a run starts only while the driver still holds it, as closing
// the connection by any means finalises it. Afterwards the statement behaves
// like one without a query.
class Statement
{
public:
    Statement();
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Prepares the text through the driver; false with lastError() set.
    bool prepare(const QString &text);
    // The last prepared text.
    QString text() const { return m_query.lastQuery(); }

    // Binds a named placeholder (":Name") for the next exec; a name the
    // statement lacks is ignored.
    void bind(const QString &placeholder, QVariant value);
    // The bound values as the statement log lists them: every placeholder
    // name to its value (an invalid variant while unbound).
    QMap<QString, QVariant> boundValues() const;

    // Runs the statement with the bound values and positions before its first
    // row; false with lastError() set.
    bool exec();
    // Ends the current run (resets the handle) and drops the bound values.
    void finish();

    bool first();
    bool next();
    // -1 before the first row, -2 after the last, else the row's index.
    int at() const { return m_at; }

    // The current row's columns, converted as the driver converts them.
    bool isNull(int column) const;
    QVariant value(int column) const;
    // value(column).toInt() and the like, without the variant for the usual
    // storage class of the column.
    int intValue(int column) const;
    qlonglong longLongValue(int column) const;
    float floatValue(int column) const;
    bool boolValue(int column) const;
    // A null string for SQL NULL, else value(column).toString().
    QString stringValue(int column) const;

    QVariant lastInsertId() const;
    int numRowsAffected() const;
    const StatementError &lastError() const { return m_error; }

    // Whether the handle may be used: the connection that prepared it is still
    // the open one. While that connection is watched, its closing changes the
    // generation, so the generation alone says so; otherwise the driver is
    // asked.
    bool live() const
    {
        return m_generation == g_connection.generation && (g_connection.watched || g_connection.database.isOpen());
    }
    // Whether it can run again: live, its handle not given up after a failed
    // reset or binding (the driver drops the statement then), and still the
    // driver's (which only an unwatched connection needs to ask).
    bool reusable() const { return m_handle && live() && (g_connection.watched || held()); }

    // Kept by the statement cache.
    struct CacheState
    {
        bool busy = false;
        // Dropped from the cache while busy: deleted when given back.
        bool orphan = false;
        quint64 stamp = 0;
    };
    CacheState cache;

private:
    enum class Step { Row, Done, Failed };
    Step step();
    // Whether the driver still holds this statement's handle. A connection
    // closed and opened again behind this layer's back (QSqlDatabase::close,
    // then QSqlDatabase::database) leaves the generation as it was, but the
    // driver has finalised the handle.
    bool held() const;
    void invalidate();
    bool readable(int column) const { return m_at >= 0 && m_active && column >= 0 && column < m_columns && live(); }
    // The value of a readable column, else null. Read through SQLite's value
    // functions, which skip the statement's lock and error bookkeeping that
    // every sqlite3_column_* call repeats (the connection is the driver's,
    // opened without SQLite's mutexes, and used by this thread alone).
    sqlite3_value *cell(int column) const { return readable(column) ? sqlite3_column_value(m_handle, column) : nullptr; }
    static QString cellText(sqlite3_value *cell);
    void setError(const char *driverText, int code, QSqlError::ErrorType type);

    QSqlQuery m_query;
    sqlite3_stmt *m_handle = nullptr;
    quint64 m_generation = 0;
    // Values are bound by placeholder name, as the driver reads the names
    // from the text (":" and letters, digits or "_", outside quotes). Per
    // name: the name, the name a caller last bound it by (the same text;
    // while it shares the caller's string data, equal data finds it without
    // comparing) and the bound value.
    struct Parameter
    {
        QString name;
        QString boundAs;
        QVariant value;
    };
    // Per SQLite parameter: the name whose value it takes, and what SQLite
    // reads while the statement runs (the text as UTF-8, or the value kept
    // alive). These live as long as the statement and are replaced only
    // right before the parameter is bound again.
    struct Slot
    {
        int source = -1;
        QVariant running;
        QByteArray utf8;
    };
    int bindSlot(int index, Slot &slot);
    void mapParameters(const QString &text);

    std::vector<Parameter> m_parameters;
    std::vector<Slot> m_slots;
    // The driver refuses to run: its names and SQLite's parameters differ.
    bool m_mismatch = false;
    bool m_bound = false;
    int m_columns = 0;
    StatementError m_error;
    int m_at = -1;
    // exec stepped onto the first row, which next() or first() moves to.
    bool m_pending = false;
    bool m_active = false;
    bool m_select = false;
};

inline bool Statement::isNull(int column) const
{
    sqlite3_value *const value = cell(column);
    if (!value)
        return true;
    // The driver reads an empty blob as a null QByteArray.
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return true;
    case SQLITE_BLOB:
        return sqlite3_value_bytes(value) == 0;
    default:
        return false;
    }
}

inline int Statement::intValue(int column) const
{
    sqlite3_value *const value = cell(column);
    if (value && sqlite3_value_type(value) == SQLITE_INTEGER)
        return static_cast<int>(sqlite3_value_int64(value));
    return this->value(column).toInt();
}

inline qlonglong Statement::longLongValue(int column) const
{
    sqlite3_value *const value = cell(column);
    if (value && sqlite3_value_type(value) == SQLITE_INTEGER)
        return sqlite3_value_int64(value);
    return this->value(column).toLongLong();
}

inline float Statement::floatValue(int column) const
{
    sqlite3_value *const value = cell(column);
    if (value && sqlite3_value_type(value) == SQLITE_FLOAT)
        return static_cast<float>(sqlite3_value_double(value));
    return this->value(column).toFloat();
}

inline bool Statement::boolValue(int column) const
{
    sqlite3_value *const value = cell(column);
    if (value && sqlite3_value_type(value) == SQLITE_INTEGER)
        return sqlite3_value_int64(value) != 0;
    return this->value(column).toBool();
}

inline QString Statement::stringValue(int column) const
{
    sqlite3_value *const value = cell(column);
    switch (value ? sqlite3_value_type(value) : 0) {
    case SQLITE_TEXT:
        return cellText(value);
    case SQLITE_NULL:
        return QString();
    default: {
        const QVariant read = this->value(column);
        return read.isNull() ? QString() : read.toString();
    }
    }
}

} // namespace Internal
} // namespace DB
