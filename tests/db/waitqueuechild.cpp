// Queues waiters an hour away, lets the event loop turn and returns from
// main: the waiters must go with the application, uncalled and without a
// timer complaint.
#include "db/models/syncjournal.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (long long id = 1; id <= 3; ++id)
        DB::SyncJournal::wait_for_journal_id(id, std::chrono::hours(1), [id](bool) {
            std::printf("called %lld\n", id);
            std::fflush(stdout);
        });
    QTimer::singleShot(50, &app, &QCoreApplication::quit);
    const int code = app.exec();
    std::printf("left the loop\n");
    std::fflush(stdout);
    return code;
}
