/*
 * Wraps each door write in a closure handed to Manager::writeOrKeep under its table name, and
 * passes its result back unchanged. Each closure owns what it needs, because a kept write runs
 * later.
 */
#include "db/models/keptrows.h"

#include "db/core/manager.h"
#include "db/models/dooraccesslog.h"
#include "db/models/doorassignment.h"
#include "db/models/event.h"

#include <utility>

namespace DB {
namespace KeptRows {

bool saveAccessLog(std::shared_ptr<DoorAccessLog> row, std::function<void()> saved)
{
    return Manager::writeOrKeep("DoorAccessLog", [row = std::move(row), saved = std::move(saved)] {
        row->save();
        if (saved)
            saved();
    });
}

bool saveOpenDoorEvent(std::shared_ptr<OpenDoorEvent> event)
{
    return Manager::writeOrKeep("OpenDoorEvent", [event = std::move(event)] { event->save(); });
}

bool endAssignment(int id)
{
    return Manager::writeOrKeep("OfficeDoorAssignment", [id] {
        // The row is looked up only when the closure runs, so a row removed in the meantime is
        // skipped.
        if (const std::unique_ptr<OfficeDoorAssignment> row = OfficeDoorAssignment::findByPk(id))
            row->remove();
    });
}

} // namespace KeptRows
} // namespace DB
