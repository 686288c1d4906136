/*
 * Runs one SQLite statement prepared through the Qt SQLite driver, but steps, binds and reads it
 * directly on the driver's sqlite3_stmt handle, mirroring the driver's messages and conversions.
 * prepare clears all state, takes the handle and maps named placeholders onto SQLite's parameter
 * slots. bind stores a value per name. exec resets a busy handle, binds every slot and steps once,
 * keeping a first row pending. first and next then expose rows, and value converts the current
 * row's cells. m_at is -1 before the first row, 0 or more on a row, and -2 after the last row or a
 * failure. finish returns the statement to an inactive, unbound state for its next user.
 */
#include "db/core/statement.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlResult>
#include <QTime>

#include <cstring>

namespace DB {
namespace Internal {

namespace {

// The driver's texts; translated in its own context like the driver does.
QString driverText(const char *text)
{
    return QCoreApplication::translate("QSQLiteResult", text);
}

QString databaseText(sqlite3_stmt *handle)
{
    // Reads the message of the statement's connection as UTF-16, matching QString's storage.
    return QString(reinterpret_cast<const QChar *>(sqlite3_errmsg16(sqlite3_db_handle(handle))));
}

// Text made only of ASCII reads the same through SQLite's UTF-16 conversion
// (what the driver uses) and as Latin-1, which costs no second buffer.
bool isAscii(const unsigned char *text, int size)
{
    unsigned char any = 0;
    for (int i = 0; i < size; ++i)
        any |= text[i];
    // ORing all bytes and testing once avoids a branch per byte; any byte with the high bit set
    // fails the test.
    return any < 0x80;
}

// Text of Latin-1 characters below 0x80 is the same in UTF-8: such text is
// handed to SQLite as UTF-8, which spares it the conversion from UTF-16 (the
// stored bytes are the same). Returns false, leaving `utf8` undefined, for
// any other text.
bool asciiToUtf8(const QString &text, QByteArray &utf8)
{
    const int size = text.size();
    utf8.resize(size);
    const ushort *from = text.utf16();
    char *to = utf8.data();
    ushort any = 0;
    for (int i = 0; i < size; ++i) {
        any |= from[i];
        // Each code unit is truncated to one byte while scanning; the buffer is only usable when
        // no unit reached 0x80.
        to[i] = static_cast<char>(from[i]);
    }
    return any < 0x80;
}

void notPositioned()
{
    qWarning("QSqlQuery::value: not positioned on a valid record");
}

} // namespace

Statement::Statement()
    : m_query(g_connection.database)
{
    // Rows are read once, front to back.
    m_query.setForwardOnly(true);
}

Statement::~Statement() = default;

bool Statement::held() const
{
    const QSqlResult *result = m_query.result();
    if (!result || !m_handle)
        return false;
    const QVariant handle = result->handle();
    // True only while the driver's current result still carries the very handle this statement
    // took.
    return handle.isValid() && *static_cast<sqlite3_stmt *const *>(handle.constData()) == m_handle;
}

void Statement::invalidate()
{
    // The driver still owns the handle; only this statement stops using it.
    m_handle = nullptr;
}

bool Statement::prepare(const QString &text)
{
    // Everything is cleared before preparing, so a failed prepare leaves no handle, parameters or
    // row position from the previous text.
    m_handle = nullptr;
    m_parameters.clear();
    m_slots.clear();
    m_mismatch = false;
    m_bound = false;
    m_error = StatementError();
    m_columns = 0;
    m_at = -1;
    m_pending = false;
    m_active = false;
    m_select = false;
    if (!m_query.prepare(text)) {
        const QSqlError error = m_query.lastError();
        m_error = {error.driverText(), error.databaseText(), error.nativeErrorCode(), error.type()};
        return false;
    }
    const QVariant handle = m_query.result()->handle();
    // The handle is taken only when the driver reports its type as sqlite3_stmt*; otherwise
    // m_handle stays null.
    if (handle.isValid() && std::strcmp(handle.typeName(), "sqlite3_stmt*") == 0)
        m_handle = *static_cast<sqlite3_stmt *const *>(handle.constData());
    if (m_handle && driver_shares_sqlite())
        watch_connection(sqlite3_db_handle(m_handle));
    m_generation = g_connection.generation;
    mapParameters(text);
    m_columns = sqlite3_column_count(m_handle);
    return true;
}

void Statement::mapParameters(const QString &text)
{
    // The placeholders as the driver finds them, in order of appearance.
    std::vector<int> occurrences;
    const auto nameChar = [](QChar c) {
        const uint u = c.unicode();
        // Unsigned subtraction turns each range check into one comparison: a character below 'a'
        // wraps to a huge value.
        return u - 'a' < 26 || u - 'A' < 26 || u - '0' < 10 || u == '_';
    };
    const int size = text.size();
    bool inQuote = false;
    for (int i = 0; i < size;) {
        const QChar c = text.at(i);
        // A colon starts a placeholder only outside single quotes, not right after another colon
        // (so "::" is skipped), and only when a name character follows.
        if (c == QLatin1Char(':') && !inQuote && (i == 0 || text.at(i - 1) != QLatin1Char(':')) && i + 1 < size
            && nameChar(text.at(i + 1))) {
            int end = i + 2;
            while (end < size && nameChar(text.at(end)))
                ++end;
            const QString name = text.mid(i, end - i);
            int index = 0;
            while (index < int(m_parameters.size()) && m_parameters[std::size_t(index)].name != name)
                ++index;
            // Each distinct name is stored once, while occurrences records the parameter index of
            // every appearance, repeats included.
            if (index == int(m_parameters.size()))
                m_parameters.push_back({name, QString(), QVariant()});
            occurrences.push_back(index);
            i = end;
        } else {
            if (c == QLatin1Char('\''))
                inQuote = !inQuote;
            ++i;
        }
    }

    // SQLite's parameters take the values the driver would give them: by
    // position when their numbers agree; when SQLite has fewer (a name used
    // twice), each next parameter by its name, for each name not yet given;
    // anything else the driver refuses.
    const int count = sqlite3_bind_parameter_count(m_handle);
    m_slots.resize(std::size_t(count));
    const int holders = int(occurrences.size());
    // Example: ":Key" used twice gives two occurrences of parameter 0, but SQLite counts one
    // parameter named ":Key". This path then gives slot 0 the source 0, marks both occurrences as
    // given and sets no mismatch. For ":a, :b" the counts are equal, and the slots take sources 0
    // and 1 by position.
    if (count >= 1 && count < holders) {
        std::vector<bool> given(occurrences.size(), false);
        int next = 0;
        for (int i = 0; i < holders; ++i) {
            if (given[std::size_t(i)])
                continue;
            // A name SQLite does not report, or more unmatched placeholders than SQLite
            // parameters, leaves no source and sets the mismatch that makes exec fail.
            const char *name = next < count ? sqlite3_bind_parameter_name(m_handle, next + 1) : nullptr;
            const QString wanted = name ? QString::fromUtf8(name) : QString();
            int source = -1;
            for (std::size_t p = 0; p < m_parameters.size() && source < 0; ++p)
                if (!wanted.isNull() && m_parameters[p].name == wanted)
                    source = int(p);
            if (source < 0) {
                m_mismatch = true;
                continue;
            }
            for (std::size_t j = 0; j < occurrences.size(); ++j)
                if (occurrences[j] == source)
                    given[j] = true;
            m_slots[std::size_t(next++)].source = source;
        }
        // SQLite parameters left without a source are a mismatch as well.
        if (next < count)
            m_mismatch = true;
    } else if (count == holders) {
        for (int i = 0; i < count; ++i)
            m_slots[std::size_t(i)].source = occurrences[std::size_t(i)];
    } else {
        // Refused here: placeholders with no SQLite parameters, or more SQLite parameters than
        // placeholders.
        m_mismatch = true;
    }
}

void Statement::bind(const QString &placeholder, QVariant value)
{
    if (placeholder.isEmpty())
        return;
    for (Parameter &parameter : m_parameters) {
        // Fast path: the same string data as an earlier bind matches by pointer and length,
        // without comparing characters.
        if (parameter.boundAs.constData() == placeholder.constData() && parameter.boundAs.size() == placeholder.size()) {
            parameter.value.swap(value);
            m_bound = true;
            return;
        }
    }
    // Otherwise names are compared; a placeholder that names no parameter is ignored without
    // error.
    for (Parameter &parameter : m_parameters) {
        if (parameter.name == placeholder) {
            if (ownsItsData(placeholder))
                parameter.boundAs = placeholder;
            parameter.value.swap(value);
            m_bound = true;
            return;
        }
    }
}

QMap<QString, QVariant> Statement::boundValues() const
{
    QMap<QString, QVariant> values;
    for (const Parameter &parameter : m_parameters)
        values.insert(parameter.name, parameter.value);
    return values;
}

// Binds one value the way the driver binds it. What SQLite reads stays in the
// parameter until it is bound again.
int Statement::bindSlot(int index, Slot &slot)
{
    static const QVariant unbound;
    const QVariant &value = slot.source >= 0 ? m_parameters[std::size_t(slot.source)].value : unbound;
    if (value.isNull())
        return sqlite3_bind_null(m_handle, index);
    switch (value.userType()) {
    case QMetaType::QByteArray: {
        // The array is kept in the slot because SQLITE_STATIC makes SQLite read the bytes in
        // place, without copying them.
        slot.running = value;
        const auto *bytes = static_cast<const QByteArray *>(slot.running.constData());
        return sqlite3_bind_blob(m_handle, index, bytes->constData(), bytes->size(), SQLITE_STATIC);
    }
    case QMetaType::Int:
    case QMetaType::Bool:
        return sqlite3_bind_int(m_handle, index, value.toInt());
    case QMetaType::Double:
        return sqlite3_bind_double(m_handle, index, value.toDouble());
    case QMetaType::UInt:
    case QMetaType::LongLong:
        // UInt goes through int64 because values above INT_MAX do not fit sqlite3_bind_int.
        return sqlite3_bind_int64(m_handle, index, value.toLongLong());
    case QMetaType::QString: {
        const auto *text = static_cast<const QString *>(value.constData());
        if (asciiToUtf8(*text, slot.utf8))
            return sqlite3_bind_text(m_handle, index, slot.utf8.constData(), slot.utf8.size(), SQLITE_STATIC);
        slot.running = value;
        break;
    }
    case QMetaType::QDateTime:
        // Dates and times are bound as text with milliseconds.
        slot.running = value.toDateTime().toString(Qt::ISODateWithMs);
        break;
    case QMetaType::QTime:
        slot.running = value.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
        break;
    default:
        slot.running = value.toString();
        break;
    }
    const auto *text = static_cast<const QString *>(slot.running.constData());
    // A QString reaching here has already failed the ASCII test, so it goes straight to UTF-16;
    // other converted text tries the UTF-8 shortcut first.
    if (value.userType() != QMetaType::QString && asciiToUtf8(*text, slot.utf8))
        return sqlite3_bind_text(m_handle, index, slot.utf8.constData(), slot.utf8.size(), SQLITE_STATIC);
    return sqlite3_bind_text16(m_handle, index, text->utf16(), text->size() * int(sizeof(QChar)), SQLITE_STATIC);
}

void Statement::setError(const char *text, int code, QSqlError::ErrorType type)
{
    m_error = {driverText(text), databaseText(m_handle), QString::number(code), type};
}

Statement::Step Statement::step()
{
    const int result = sqlite3_step(m_handle);
    switch (result) {
    case SQLITE_ROW:
        return Step::Row;
    case SQLITE_DONE:
        // Resetting on completion leaves the handle idle, so the next exec finds it not busy.
        sqlite3_reset(m_handle);
        return Step::Done;
    case SQLITE_CONSTRAINT:
    case SQLITE_ERROR:
        // The specific code and message come with the reset.
        setError("Unable to fetch row", sqlite3_reset(m_handle), QSqlError::ConnectionError);
        return Step::Failed;
    default:
        setError("Unable to fetch row", result, QSqlError::ConnectionError);
        sqlite3_reset(m_handle);
        return Step::Failed;
    }
}

bool Statement::exec()
{
    m_error = StatementError();
    m_active = false;
    m_select = false;
    m_pending = false;
    m_at = -1;
    if (!reusable()) {
        m_error = {driverText("Unable to fetch row"), driverText("No query"), QString(), QSqlError::ConnectionError};
        // -2 means there is no row to read, so first and next return false.
        m_at = -2;
        return false;
    }
    // A run that ended, failed or was finished has reset the handle already.
    int result = sqlite3_stmt_busy(m_handle) ? sqlite3_reset(m_handle) : SQLITE_OK;
    if (result != SQLITE_OK) {
        setError("Unable to reset statement", result, QSqlError::StatementError);
        invalidate();
        return false;
    }
    // A mismatch found by mapParameters fails every exec, after the reset.
    if (m_mismatch) {
        m_error = {driverText("Parameter count mismatch"), QString(), QString(), QSqlError::StatementError};
        return false;
    }
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        result = bindSlot(static_cast<int>(i) + 1, m_slots[i]);
        if (result != SQLITE_OK) {
            setError("Unable to bind parameters", result, QSqlError::StatementError);
            invalidate();
            return false;
        }
    }
    switch (step()) {
    case Step::Row:
        // The first row is stepped now but exposed only by first or next; until then m_at stays at
        // -1.
        m_pending = true;
        break;
    case Step::Done:
        m_at = -2;
        break;
    case Step::Failed:
        m_at = -2;
        return false;
    }
    m_active = true;
    // Only a statement with result columns counts as a select; first and next return false for any
    // other.
    m_select = m_columns > 0;
    return true;
}

void Statement::finish()
{
    // A statement that ran to its end, or failed, was reset then; one left on
    // a row still holds it. Its bindings may stay: what they point to lives as
    // long as the statement.
    if (m_active && m_at != -2 && reusable() && sqlite3_stmt_busy(m_handle))
        sqlite3_reset(m_handle);
    // The next user binds afresh; what it leaves unbound is NULL.
    if (m_bound) {
        for (Parameter &parameter : m_parameters)
            parameter.value = QVariant();
        m_bound = false;
    }
    m_error = StatementError();
    m_at = -1;
    m_pending = false;
    m_active = false;
    m_select = false;
}

bool Statement::first()
{
    if (!m_select || !m_active)
        return false;
    if (m_at > -1) {
        qWarning("QSqlQuery::seek: cannot seek backwards in a forward only query");
        return false;
    }
    // With no rows (-2), or once the pending row has been taken, first fails without a warning.
    if (m_at != -1 || !m_pending || !live())
        return false;
    m_pending = false;
    m_at = 0;
    return true;
}

bool Statement::next()
{
    if (!m_select || !m_active)
        return false;
    if (m_at == -1)
        return first();
    if (m_at == -2)
        return false;
    if (!live()) {
        m_error = {driverText("Unable to fetch row"), driverText("No query"), QString(), QSqlError::ConnectionError};
        m_at = -2;
        return false;
    }
    // Example: exec over two rows leaves the first pending at -1. first moves to 0, next steps to
    // 1, and the following next reaches the end and sets -2.
    if (step() == Step::Row) {
        ++m_at;
        return true;
    }
    m_at = -2;
    return false;
}

QString Statement::cellText(sqlite3_value *cell)
{
    const auto *text = sqlite3_value_text(cell);
    const int size = sqlite3_value_bytes(cell);
    // ASCII text is read straight from the UTF-8 bytes; anything else goes through SQLite's UTF-16
    // conversion.
    if (text && isAscii(text, size))
        return QString::fromLatin1(reinterpret_cast<const char *>(text), size);
    return QString(reinterpret_cast<const QChar *>(sqlite3_value_text16(cell)),
                   sqlite3_value_bytes16(cell) / int(sizeof(QChar)));
}

QVariant Statement::value(int column) const
{
    if (m_at < 0 || !m_active || column < 0) {
        notPositioned();
        return QVariant();
    }
    sqlite3_value *const cell = this->cell(column);
    // A cell that cell() cannot give yields an invalid variant rather than a null string.
    if (!cell)
        return QVariant();
    switch (sqlite3_value_type(cell)) {
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_value_blob(cell)), sqlite3_value_bytes(cell));
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_value_int64(cell)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_value_double(cell));
    case SQLITE_NULL:
        return QVariant(QVariant::String);
    default:
        return cellText(cell);
    }
}

QVariant Statement::lastInsertId() const
{
    if (m_active && m_handle && live()) {
        const qint64 id = sqlite3_last_insert_rowid(sqlite3_db_handle(m_handle));
        // A rowid of 0 gives an invalid variant.
        if (id)
            return QVariant(static_cast<qlonglong>(id));
    }
    return QVariant();
}

int Statement::numRowsAffected() const
{
    if (!m_active)
        return -1;
    // Inactive gives -1, and an active statement without a live handle gives 0. Otherwise the
    // result is the connection's change count from its most recent insert, update or delete.
    if (!m_handle || !live())
        return 0;
    return sqlite3_changes(sqlite3_db_handle(m_handle));
}

} // namespace Internal
} // namespace DB
