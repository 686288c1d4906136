// Hand-written members of the change-journal table.
#include "db/models/mainjournal.h"

namespace DB {

namespace {

// The single value of an aggregate over the ids; NULL (an empty table) reads as 0.
long long aggregateId(const char *name, const char *text)
{
    DB::SqlQuery query(name);
    query.prepareCached(QString::fromLatin1(text));
    query.exec();
    query.first();
    return query.value(0).toLongLong();
}

} // namespace

long long MainJournal::getMinimumId()
{
    return aggregateId("DB::MainJournal::getMinimumId", "SELECT min(Id) FROM `MainJournal`");
}

long long MainJournal::getMaximumId()
{
    return aggregateId("DB::MainJournal::getMaximumId", "SELECT max(Id) FROM `MainJournal`");
}

} // namespace DB
