#pragma once

#include <QSqlDatabase>

#include <memory>
#include <string>
#include <vector>

namespace DB {
namespace Internal {

namespace ForeignKey {
// One open DB::ForeignKey scope.
struct Context
{
    bool checks = true;
};
} // namespace ForeignKey

namespace DBSync {
// One open DB::DBSync scope.
struct Context
{
    bool dbsync = false;
};
} // namespace DBSync

namespace Transaction {
struct Context;
} // namespace Transaction

// The one connection of the process and the stacks of the scopes opened on
// it, innermost last.
struct Connection
{
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QSqlDatabase database;
    std::vector<std::unique_ptr<ForeignKey::Context>> foreignKeyStack;
    std::vector<std::unique_ptr<DBSync::Context>> dbSyncStack;
    std::vector<std::unique_ptr<Transaction::Context>> transactionStack;
};

extern Connection g_connection;

// Why the connection could not be (re)opened: the texts of the error.
struct OpenFailure
{
    std::string driverText;
    std::string databaseText;
    std::string nativeErrorCode;
};

// Opens the connection when it is closed; true when it is open afterwards.
// While transaction levels are open a closed connection stays closed: its
// closing discarded their work, and a reopened connection would commit every
// later write on its own.
bool ensure_open(OpenFailure &failure);

} // namespace Internal
} // namespace DB
