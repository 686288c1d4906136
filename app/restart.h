#pragma once

// A restart asked for (on the control panel, after a software update, by the
// manager node). The event loop is left with kExitStatus, so that the program
// ends as at any orderly end (kept rows written or counted, the database's
// lock file removed, every destructor run) and the service manager, which
// starts it again on that status, does so.
namespace Restart {

constexpr int kExitStatus = 1;

// Logs `why`, one line, and leaves the event loop with kExitStatus. Outside
// the event loop it does nothing.
void request(const char *why);

} // namespace Restart
