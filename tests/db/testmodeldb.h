/*
 * Builds a test database and loads the test-table schema into its file, then opens the manager
 * connection. An invalid database is returned unchanged for the caller to check, while a schema
 * that cannot be loaded throws.
 */
#pragma once

#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QFile>

#include <memory>
#include <stdexcept>

// The test database with the generated test tables added to the schema.
inline std::unique_ptr<TestDatabase> makeTestModelDatabase()
{
    auto db = std::make_unique<TestDatabase>(false);
    if (!db->isValid())
        return db;
    QFile schema(QStringLiteral(BK_TESTMODELS_SCHEMA));
    QString error;
    if (!schema.open(QIODevice::ReadOnly) ||
        !TestDatabase::execFile(db->path(), QString::fromUtf8(schema.readAll()), &error))
        throw std::runtime_error(("cannot load the test tables: " + error).toStdString());
    db->openManager();
    return db;
}

using tables::errorOf;
