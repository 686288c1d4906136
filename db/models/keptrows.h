#pragma once

// The rows whose writes may wait in memory while another connection locks
// the database (DB::KeptWrites), written down once: each records what
// happened at a door, which nobody can make again later. Nothing else
// decides which writes are kept; any other write fails after the brief wait
// and says so. Each returns true when written now, false when kept.

#include <functional>
#include <memory>

namespace DB {

class DoorAccessLog;
class OpenDoorEvent;

namespace KeptRows {

// A door's access-log row, saved; `saved` runs right after its save, now or
// once the kept row is written.
bool saveAccessLog(std::shared_ptr<DoorAccessLog> row, std::function<void()> saved = {});

// A door's event (opened without a command, left open), saved.
bool saveOpenDoorEvent(std::shared_ptr<OpenDoorEvent> event);

// The end of the office door assignment `id` as its door opened: the row as
// it stands when the write runs is soft-deleted (a journaled removal); a row
// gone by then is left alone.
bool endAssignment(int id);

} // namespace KeptRows
} // namespace DB
