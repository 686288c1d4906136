// bk-hashpin DATABASE
//
// Reads PINs from standard input, one a line, and writes for each the hash
// the program stores and compares for it: UserAccounts::hashPin with the salt
// setting "UserAccounts::pin_salt" of DATABASE. PINs come on standard input,
// never as arguments, so that they do not show in the process list.
//
// Opening a database through DB::Manager gives it a database key when it has
// none; the tool opens a private copy (of the file and its write-ahead log),
// so DATABASE is never changed.
//
// Exit status 0 when every line was hashed; 1, with nothing more written,
// at the first PIN that cannot be hashed (missing or malformed salt); 2 on a
// usage error or a database that does not open.
#include "cluster/useraccounts.h"
#include "db/core/manager.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 || args.at(1).startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: bk-hashpin DATABASE < PINS\n");
        return 2;
    }
    const QString database = args.at(1);

    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("salt.sqlite3"));
    // A database the program has used keeps its latest commits in its
    // write-ahead log until they are checkpointed: the log goes along.
    const QString log = database + QStringLiteral("-wal");
    if (!scratch.isValid() || !QFile::copy(database, copy)
        || (QFile::exists(log) && !QFile::copy(log, copy + QStringLiteral("-wal")))) {
        std::fprintf(stderr, "bk-hashpin: cannot read %s\n", qPrintable(database));
        return 2;
    }

    std::unique_ptr<DB::Manager> manager = DB::Manager::construct();
    manager->setDatabaseName(copy);
    if (!manager->open()) {
        std::fprintf(stderr, "bk-hashpin: %s is not a database of the program\n", qPrintable(database));
        return 2;
    }

    std::string pin;
    while (std::getline(std::cin, pin)) {
        if (!pin.empty() && pin.back() == '\r')
            pin.pop_back();
        const QString hash = UserAccounts::hashPin(pin);
        if (hash.isNull()) {
            // hashPin has said why, without the PIN.
            std::fprintf(stderr, "bk-hashpin: a PIN could not be hashed\n");
            return 1;
        }
        std::printf("%s\n", qPrintable(hash));
    }
    std::fflush(stdout);
    return 0;
}
