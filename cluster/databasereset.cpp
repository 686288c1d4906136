#include "cluster/syncjournal.h"

#include "cluster/baykeeper.h"
#include "cluster/databasesynchronization_p.h"
#include "cluster/synctables.h"
#include "db/core/settings.h"
#include "db/core/transaction.h"

#include <QDebug>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cmath>
#include <limits>

namespace DatabaseSynchronization {
namespace ModuleInfo {

namespace {

// A whole JSON number within int, else 0.
int counterOf(const QJsonObject &params, const char *table)
{
    const QJsonValue value = params.value(QLatin1String(table));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

// Sets a table's autoincrement counter; a table that never had a row has no
// counter row yet, which is then made, so that its next id still follows n.
bool setCounter(const char *table, int n)
{
    QSqlQuery update(QSqlDatabase::database());
    update.prepare(QStringLiteral("UPDATE sqlite_sequence SET seq = :seq WHERE name = :name"));
    update.bindValue(QStringLiteral(":seq"), n);
    update.bindValue(QStringLiteral(":name"), QString::fromLatin1(table));
    if (!update.exec())
        return false;
    if (update.numRowsAffected() > 0)
        return true;
    QSqlQuery insert(QSqlDatabase::database());
    insert.prepare(QStringLiteral("INSERT INTO sqlite_sequence(name, seq) VALUES (:name, :seq)"));
    insert.bindValue(QStringLiteral(":name"), QString::fromLatin1(table));
    insert.bindValue(QStringLiteral(":seq"), n);
    return insert.exec();
}

bool runReset(const QJsonObject &params)
{
    for (const Tables::Reset &reset : Tables::kReset) {
        const char *table = reset.table;
        const QString statement = QStringLiteral("DELETE FROM `%1`").arg(QLatin1String(table));
        qCritical().noquote() << "[INIT]" << statement;
        QSqlQuery query(QSqlDatabase::database());
        if (!query.exec(statement))
            return false;
        if (reset.reseeded) {
            const int n = counterOf(params, table);
            qCritical().noquote() << "[INIT]"
                                  << QStringLiteral("UPDATE sqlite_sequence SET seq = %1 WHERE name='%2'")
                                         .arg(n)
                                         .arg(QLatin1String(table));
            if (!setCounter(table, n))
                return false;
        }
    }
    if (!setCounter("MainJournal", 0))
        return false;
    DB::Settings::setValue(QStringLiteral("LastMainJournalId"), QStringLiteral("0"));
    return true;
}

} // namespace

bool reset_database(const QJsonValue &params)
{
    // All or nothing: a half-emptied database would keep doors without
    // locks, or credentials without their doors.
    DB::Transaction transaction("db_sync_init_reset");
    if (!runReset(params.toObject()))
        return false;
    transaction.commit();
    return true;
}

void do_init_reset_handler(std::shared_ptr<Baykeeper::MethodRequest> request,
                           const std::function<void()> &afterReset)
{
    if (!reset_database(request->get_params())) {
        request->send_error(0, QStringLiteral("Error deletting rows"));
        return;
    }
    request->send_result(QJsonValue());
    if (afterReset)
        afterReset();
}

void forget_upstream_state()
{
    Private *p = g_private.get();
    if (!p)
        return;
    p->knownMinimumId = 0;
    p->knownMaximumId = 0;
    // The Device knows the manager's id of a journal that is gone: entries
    // from 1 up to it would never be sent. A new one asks again.
    if (p->device)
        p->setLinkAuthenticated(true);
}

void register_callbacks(std::function<void()> afterReset)
{
    Baykeeper::register_method_handler(
        QStringLiteral("DatabaseSynchronization::do_init_reset"),
        [afterReset](std::shared_ptr<Baykeeper::MethodRequest> request) {
            do_init_reset_handler(std::move(request), afterReset);
        },
        nullptr);
}

} // namespace ModuleInfo
} // namespace DatabaseSynchronization
