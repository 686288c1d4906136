// Hand-written members of the door-assignment tables.
#include "db/models/doorassignment.h"

#include "db/core/transaction.h"

namespace DB {

void DoorAssignment::autoCleanUp(const QDateTime &cutoff)
{
    DoorAssignmentQueryBuilder query;
    query.where_eq(false, Field::IsDeleted, QVariant(true))
        .where_less_than(Field::DeletedAt, cutoff)
        .include_deleted(true);
    // The cursor stays on its statement while each row is deleted under it.
    QueryResult<DoorAssignment> rows = query.exec();
    commitAsOnePass("db_DoorAssignment_cleanup", [&rows] {
        while (std::unique_ptr<DoorAssignment> assignment = rows.next())
            assignment->remove(RemoveMode::HARD);
    });
}

} // namespace DB
