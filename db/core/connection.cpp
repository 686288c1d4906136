#include "db/core/connection.h"

#include "db/core/transaction.h"

#include <QSqlError>

namespace DB {
namespace Internal {

Connection g_connection;

Connection::Connection() = default;
Connection::~Connection() = default;

bool ensure_open(OpenFailure &failure)
{
    QSqlDatabase &db = g_connection.database;
    const auto &stack = g_connection.transactionStack;
    if (!stack.empty() && (stack.back()->connectionLost || !db.isOpen())) {
        failure = {"connection lost inside a transaction", "", ""};
        return false;
    }
    if (db.isOpen())
        return true;
    const bool opened = db.open();
    if (opened && db.isOpen() && !db.isOpenError())
        return true;
    const QSqlError error = db.lastError();
    failure = {error.driverText().toStdString(), error.databaseText().toStdString(),
               error.nativeErrorCode().toStdString()};
    return false;
}

} // namespace Internal
} // namespace DB
