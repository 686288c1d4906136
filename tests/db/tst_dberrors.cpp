/*
 * Checks the message each DB error type gives through what(). A data table of factory lambdas
 * builds each error and returns it as a DB::BaseError, and the test checks that the message
 * survives both that conversion and a copy. It then throws derived validation errors and catches
 * them as ValidationError, BaseError and std::exception, checking that code, column and the unique
 * error's fields stay reachable through dynamic_cast. Last, it checks that SqlQueryError keeps its
 * driver, database and native-code texts as members and formats them into what().
 */
#include "db/core/errors.h"

#include <QtTest>

#include <functional>

class TestDbErrors : public QObject
{
    Q_OBJECT

private slots:
    void messages_data();
    void messages();
    void validationErrorsByBaseClass();
    void sqlQueryErrorKeepsItsTexts();
};

using Maker = std::function<DB::BaseError()>;
// Registering the std::function type lets QTest table columns hold and fetch makers.
Q_DECLARE_METATYPE(Maker)

void TestDbErrors::messages_data()
{
    QTest::addColumn<Maker>("make");
    QTest::addColumn<QString>("expected");

    QTest::newRow("base default") << Maker([] { return DB::BaseError(); }) << "Unknown DB error";
    QTest::newRow("base string") << Maker([] { return DB::BaseError(std::string("Invalid enum value")); })
                                 << "Invalid enum value";
    QTest::newRow("base literal") << Maker([] { return DB::BaseError("Unknown DB::RemoveMode"); })
                                  << "Unknown DB::RemoveMode";
    QTest::newRow("read only") << Maker([] { return DB::ReadOnlyPropertyError("Door", "Number"); })
                               << "Tried to modifiy a read only field 'Number' 'in DB::Door' error";
    QTest::newRow("primary key") << Maker([] { return DB::PrimaryKeyModifiedError("Door", "Id"); })
                                 << "Tried to modifiy the field 'Id' 'in a primary key from DB::Door' for an "
                                    "existing object in the database";
    QTest::newRow("not null property") << Maker([] { return DB::NotNullPropertyError("Door", "Number"); })
                                       << "Tried to set NULL in the field 'Number' from 'DB::Door' in a NOT NULL field";
    QTest::newRow("save update") << Maker([] { return DB::ObjectSaveError("Door", true); })
                                 << "Could not persist 'DB::Door' into database";
    QTest::newRow("save create") << Maker([] { return DB::ObjectSaveError("Door", false); })
                                 << "Could not create record 'DB::Door' in the database";
    // Empty texts still fill all three comma-separated slots.
    QTest::newRow("transaction empty texts") << Maker([] { return DB::TransactionError("SAVEPOINT", "", "", ""); })
                                             << "TransactionError[SAVEPOINT] = (, , )";
    QTest::newRow("transaction") << Maker([] {
        return DB::TransactionError("RELEASE SAVEPOINT", "Unable to fetch row", "no such savepoint: x", "1");
    }) << "TransactionError[RELEASE SAVEPOINT] = (Unable to fetch row, no such savepoint: x, 1)";
    QTest::newRow("sql query") << Maker([] { return DB::SqlQueryError("DB::Settings::setValue", "exec", "x", "y", "19"); })
                               << "[DB::Settings::setValue] exec (x, y, 19)";
    // Percent signs in the texts come out unchanged.
    QTest::newRow("sql query percent") << Maker([] { return DB::SqlQueryError("n", "prepare", "100%", "%s", "%d"); })
                                       << "[n] prepare (100%, %s, %d)";
    QTest::newRow("validation") << Maker([] { return DB::ValidationError("msg", DB::ValidationError::UNIQUE); })
                                << "msg";
    QTest::newRow("unique") << Maker([] { return DB::UniqueValidationError("duplicate"); }) << "duplicate";
    QTest::newRow("not null validation") << Maker([] {
        return DB::NotNullValidationError("The field 'Language' can not be null");
    }) << "The field 'Language' can not be null";
}

void TestDbErrors::messages()
{
    QFETCH(Maker, make);
    QFETCH(QString, expected);
    const DB::BaseError error = make();
    QCOMPARE(QString::fromUtf8(error.what()), expected);
    // Copies keep the message.
    const DB::BaseError copy = error;
    QCOMPARE(QString::fromUtf8(copy.what()), expected);
}

void TestDbErrors::validationErrorsByBaseClass()
{
    try {
        DB::NotNullValidationError error("The field 'Language' can not be null");
        error.column = "Filename";
        // Thrown by move after setting column and caught through the ValidationError base.
        // NOT_NULL has the value 2.
        throw std::move(error);
    } catch (const DB::ValidationError &e) {
        QCOMPARE(int(e.code), 2);
        QCOMPARE(e.code, DB::ValidationError::NOT_NULL);
        // The cast back succeeds, so the caught object is the full NotNullValidationError with its
        // column.
        const auto *notNull = dynamic_cast<const DB::NotNullValidationError *>(&e);
        QVERIFY(notNull);
        QCOMPARE(notNull->column, std::string("Filename"));
    }

    try {
        throw DB::NotNullValidationError("The field 'Door' can not be null");
    } catch (const DB::BaseError &e) {
        QCOMPARE(QString(e.what()), QString("The field 'Door' can not be null"));
    }
    try {
        throw DB::UniqueValidationError("dup");
    } catch (const std::exception &e) {
        QCOMPARE(QString(e.what()), QString("dup"));
        const auto *unique = dynamic_cast<const DB::UniqueValidationError *>(&e);
        QVERIFY(unique);
        QCOMPARE(unique->code, DB::ValidationError::UNIQUE);
        // A unique error built from a message alone has empty table, index and columns.
        QVERIFY(unique->table.empty() && unique->index.empty() && unique->columns.empty());
    }

    // Move construction carries both the column and the message.
    DB::NotNullValidationError moved("m");
    moved.column = "Order";
    const DB::NotNullValidationError target(std::move(moved));
    QCOMPARE(target.column, std::string("Order"));
    QCOMPARE(QString(target.what()), QString("m"));
}

void TestDbErrors::sqlQueryErrorKeepsItsTexts()
{
    const DB::SqlQueryError error("DB::Door::save", "exec", "driver", "database", "19");
    QCOMPARE(error.driverText, std::string("driver"));
    QCOMPARE(error.databaseText, std::string("database"));
    QCOMPARE(error.nativeErrorCode, std::string("19"));
    // Binding to std::runtime_error shows SqlQueryError derives from it. what() gives "[where]
    // step (driver, database, code)".
    const std::runtime_error &base = error;
    QCOMPARE(QString(base.what()), QString("[DB::Door::save] exec (driver, database, 19)"));
}

QTEST_GUILESS_MAIN(TestDbErrors)
#include "tst_dberrors.moc"
