#pragma once

// What the benchmarks on the program's own connection share.
#include "db/core/sqlquery.h"

#include <QString>

#include <string>

namespace Bench {

// A pragma's value on the program's connection, as DB::Manager::open left it.
inline std::string programPragma(const char *name)
{
    DB::SqlQuery query("bench");
    query.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name)));
    query.first();
    return query.value(0).toString().toStdString();
}

} // namespace Bench
