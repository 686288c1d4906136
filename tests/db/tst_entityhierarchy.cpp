// The generated entity pattern over a three-level joined-table hierarchy with
// soft delete and the change-journal hook.

#include "db/core/connection.h"
#include "tests/db/models/testjournal.h"
#include "tests/db/models/vehicle.h"

#include "capture.h"
#include "testmodeldb.h"

#include <QSqlQuery>
#include <QtTest>

using DB::Car;
using DB::MotorVehicle;
using DB::Truck;
using DB::Vehicle;

namespace {

// Logs the callbacks append to. init clears both before each test, while the callbacks are
// registered once in initTestCase and stay for the whole run.
QStringList g_events;
QStringList g_journal;

// Encodes commit flags as letters in the order c, u, r; for example created and removed give "cr",
// and no flag gives "".
QString flags(bool c, bool u, bool r)
{
    return QString("%1%2%3").arg(c ? "c" : "").arg(u ? "u" : "").arg(r ? "r" : "");
}

// Registers on class T one callback per lifecycle hook, each appending "level.hook" to g_events.
// before_save also records the Id, so a 0 there shows the key was not assigned yet.
template <typename T>
void record(const char *level)
{
    T::add_callback_before_save([level](const T &o) { g_events << QString("%1.before_save:%2").arg(level).arg(o.getId()); });
    T::add_callback_before_create([level](const T &o) { g_events << QString("%1.before_create").arg(level); });
    T::add_callback_before_update([level](const T &o) { g_events << QString("%1.before_update").arg(level); });
    T::add_callback_after_save([level](const T &) { g_events << QString("%1.after_save").arg(level); });
    T::add_callback_after_create([level](const T &) { g_events << QString("%1.after_create").arg(level); });
    T::add_callback_after_update([level](const T &) { g_events << QString("%1.after_update").arg(level); });
    // Remove hooks also receive the mode and a time; only the mode is logged, as SOFT or HARD.
    T::add_callback_before_remove([level](const T &, DB::RemoveMode m, QDateTime) {
        g_events << QString("%1.before_remove:%2").arg(level).arg(m == DB::RemoveMode::SOFT ? "SOFT" : "HARD");
    });
    T::add_callback_after_remove([level](const T &, DB::RemoveMode m, QDateTime) {
        g_events << QString("%1.after_remove:%2").arg(level).arg(m == DB::RemoveMode::SOFT ? "SOFT" : "HARD");
    });
    // Commit callbacks receive an info record with the Id and the created, updated and removed
    // flags, not the object.
    T::add_callback_after_commit([level](const typename T::CommitCallbackInfo &i) {
        g_events << QString("%1.after_commit:%2:%3").arg(level).arg(i.Id).arg(flags(i.created, i.updated, i.removed));
    });
}

// Returns an unsaved car with the columns a create needs. CreatedAt, UpdatedAt and Fuel are left
// to their defaults.
std::unique_ptr<Car> newCar(int garage = 1, int seats = 4)
{
    auto car = Car::create();
    car->setGarageId(garage);
    car->setSeats(seats);
    car->setWheels(4);
    return car;
}

// Returns an unsaved truck with Load 7.5, which polymorphicLoading reads back through a Vehicle
// pointer.
std::unique_ptr<Truck> newTruck(int garage = 1)
{
    auto truck = Truck::create();
    truck->setGarageId(garage);
    truck->setLoad(7.5f);
    return truck;
}

// Runs a scalar query on the raw connection and returns the first column of the first row. Errors
// are not checked, and a failed query yields 0 from an invalid QVariant.
int count(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    query.exec(sql);
    query.next();
    return query.value(0).toInt();
}

// Lists the loaded rows as "car<Id>" or "truck<Id>" by their dynamic type, which shows the
// polymorphic loading. Any row that is not a Car is labelled truck.
QString ids(DB::QueryResult<Vehicle> rows)
{
    QStringList out;
    while (auto v = rows.next())
        out << QString("%1%2").arg(dynamic_cast<Car *>(v.get()) ? "car" : "truck").arg(v->getId());
    return out.join(',');
}

} // namespace

class TestEntityHierarchy : public QObject
{
    Q_OBJECT

private slots:
    // Lifecycle callbacks are registered on Vehicle, MotorVehicle and Car only; Truck gets none of
    // its own.
    void initTestCase()
    {
        record<Vehicle>("V");
        record<MotorVehicle>("M");
        record<Car>("C");
        // Journal commits go to g_journal, kept apart from the entity events so tests can check
        // the journal hook on its own.
        DB::TestJournal::add_callback_after_commit([](const DB::TestJournal::CommitCallbackInfo &i) {
            g_journal << QString("journal:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
    }
    void init()
    {
        // Each test gets a fresh database, which cleanup drops again.
        m_db = makeTestModelDatabase();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_events.clear();
        g_journal.clear();
    }
    void cleanup() { m_db.reset(); }

    void newObjects()
    {
        Car car;
        // A default-constructed Car already carries its type value, yet it is not dirty, so
        // callers never need to set Type.
        QCOMPARE(car.getType(), DB::VehicleType::Car);
        QVERIFY(!car.dirty());
        QVERIFY(!car.dirtyType());
        Truck truck;
        // Truck's stored type value is 1, and Car's is 2, as the Type = 2 query in
        // createWritesEveryLevel shows.
        QCOMPARE(static_cast<int>(truck.getType()), 1);
        QCOMPARE(QString(car.metaObject()->superClass()->className()), QString("DB::MotorVehicle"));
        // Field numbers continue across levels: MotorVehicle's Wheels is 7 and Car's Seats is 9.
        QCOMPARE(static_cast<int>(Car::Field::Seats), 9);
        QCOMPARE(static_cast<int>(MotorVehicle::Field::Wheels), 7);
    }

    void createWritesEveryLevel()
    {
        MessageCapture capture;
        // Turning on the DB::SqlQuery::stmt category makes every executed statement appear among
        // the captured messages.
        DebugCategories categories({"DB::SqlQuery::stmt"});
        auto car = newCar();
        car->save();
        QCOMPARE(car->getId(), 1);
        QVERIFY(!car->dirty());
        QCOMPARE(count("SELECT COUNT(*) FROM Vehicle WHERE Type = 2"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM MotorVehicle WHERE RefVehicleId = 1 AND Wheels = 4"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM Car WHERE RefVehicleId = 1 AND Seats = 4"), 1);
        // Each level gets one INSERT, root first. The root insert yields Id 1, which both lower
        // inserts reuse as RefVehicleId.
        const QStringList statements = capture.starting("[DB::Car::save] SQL:");
        QCOMPARE(statements.size(), 3);
        QVERIFY(statements[0].startsWith("[DB::Car::save] SQL: INSERT INTO `Vehicle` (`Type`, `GarageId`, `IsDeleted`, "
                                         "`CreatedAt`, `UpdatedAt`, `DeletedAt`) VALUES (2, 1, 0, '"));
        QVERIFY(statements[1].startsWith("[DB::Car::save] SQL: INSERT INTO `MotorVehicle` (`RefVehicleId`, `Wheels`, "
                                         "`Fuel`) VALUES (1, 4, NULL)"));
        QCOMPARE(statements[2], QString("[DB::Car::save] SQL: INSERT INTO `Car` (`RefVehicleId`, `Seats`) VALUES (1, 4)"));
        // The hooks run base-first in phases: before_save, before_create, after_create, then
        // after_save. after_commit runs in reverse, concrete class first.
        QCOMPARE(g_events, QStringList({"V.before_save:0", "M.before_save:0", "C.before_save:0", "V.before_create",
                                        "M.before_create", "C.before_create", "V.after_create", "M.after_create",
                                        "C.after_create", "V.after_save", "M.after_save", "C.after_save",
                                        "C.after_commit:1:c", "M.after_commit:1:c", "V.after_commit:1:c"}));
        QVERIFY(g_journal.isEmpty()); // creates are not journaled here
    }

    void createRequiresColumns()
    {
        auto car = Car::create();
        car->setSeats(2);
        MessageCapture capture;
        // GarageId is unset, so save refuses. The thrown text names only the class, while the log
        // names the missing column.
        QCOMPARE(errorOf([&] { car->save(); }), QString("The field 'Car' can not be null"));
        QCOMPARE(capture.texts(), QStringList{"[DB::Car::save] Missing field value for GarageId"});
        QCOMPARE(count("SELECT COUNT(*) FROM Vehicle"), 0);
        // CreatedAt holds a default value, but its dirty bit stays clear after the failed save.
        QVERIFY(!car->dirtyCreatedAt()); // defaulted, not marked
    }

    void polymorphicLoading()
    {
        // Ids 1 and 3 are cars and Id 2 is a truck.
        newCar(1)->save();
        newTruck(2)->save();
        newCar(3)->save();
        // Loading through the root returns the concrete subclass with its own columns filled.
        std::unique_ptr<Vehicle> v = Vehicle::findByPk(2);
        QVERIFY(dynamic_cast<Truck *>(v.get()));
        QCOMPARE(v->getGarageId(), 2);
        QCOMPARE(static_cast<Truck *>(v.get())->getLoad(), 7.5f);
        std::unique_ptr<MotorVehicle> m = MotorVehicle::findByPk(3);
        QVERIFY(dynamic_cast<Car *>(m.get()));
        QCOMPARE(m->getWheels(), 4);
        // Car::findByPk does not return the truck's row, even though Id 2 exists in Vehicle.
        QVERIFY(!Car::findByPk(2));
        QVERIFY(Truck::findByPk(2));
        // getAll takes pairs of column and direction. Id with 1 gives descending order here, so
        // the result is car3, truck2, car1.
        QCOMPARE(ids(Vehicle::getAll({{"Id", 1}}, -1, 0)), QString("car3,truck2,car1"));
        // Vehicle cannot order by Seats, a column of a lower level.
        QCOMPARE(errorOf([] { Vehicle::getAll({{"Seats", 0}}, -1, 0); }),
                 QString("[DB::Vehicle::getAll] Invalid Order By Field"));
        QStringList cars;
        // Both cars have 4 seats, so the secondary descending Id decides the order, giving 3,1.
        Car::getAll([&](std::unique_ptr<Car> c) { cars << QString::number(c->getId()); }, {{"Seats", 0}, {"Id", 1}}, -1, 0);
        QCOMPARE(cars.join(','), QString("3,1"));
        // Each class counts only the rows that reach its level.
        QCOMPARE(Vehicle::getRecordsCount(), 3LL);
        QCOMPARE(Car::getRecordsCount(), 2LL);
        QCOMPARE(Car::getMaximumPk(), DB::CarPk{3});
        // findNextByPk finds the next larger key within the class. For Car, 1 is followed by 3,
        // skipping the truck; for MotorVehicle it is followed by 2.
        QCOMPARE(Car::findNextByPk(1)->getId(), 3);
        QCOMPARE(MotorVehicle::findNextByPk(1)->getId(), 2);
        // The record of a concrete object names every level's columns.
        QCOMPARE(Vehicle::findByPk(1)->getPropertiesAsJson().keys(),
                 QStringList({"CreatedAt", "DeletedAt", "Fuel", "GarageId", "Id", "IsDeleted", "Seats", "Type",
                              "UpdatedAt", "Wheels"}));
    }

    void rowOfNoKnownClass()
    {
        newCar()->save();
        // Deleting the Car row leaves the Vehicle and MotorVehicle rows of a Type that has no row
        // of its own level.
        QSqlQuery(DB::Internal::g_connection.database).exec("DELETE FROM Car");
        MessageCapture capture;
        // Loading through the root throws and logs, but Car::findByPk simply finds nothing.
        QCOMPARE(errorOf([] { Vehicle::findByPk(1); }), QString("Internal error: found unknown concrete instance"));
        QCOMPARE(capture.texts(), QStringList{"[DB::Vehicle::findByPk] Error, found unknown concrete instance"});
        QVERIFY(!Car::findByPk(1));
    }

    void updateWritesDirtyLevelsAndJournals()
    {
        auto car = newCar();
        // A fixed past UpdatedAt lets the last check show that the update replaced it.
        const QDateTime past(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        car->setUpdatedAt(past);
        car->save();
        g_events.clear();
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        // Only Fuel, a MotorVehicle column, changes. Vehicle gets an UPDATE of its refreshed
        // UpdatedAt, and Car gets no UPDATE because none of its columns are dirty.
        car->setFuel(DB::FuelKind::Diesel);
        car->save();
        const QStringList statements = capture.starting("[DB::Car::save] SQL:");
        QCOMPARE(statements.size(), 4);
        QVERIFY2(statements[0].startsWith("[DB::Car::save] SQL: UPDATE `Vehicle` SET `UpdatedAt` = '"), qPrintable(statements[0]));
        QVERIFY(statements[0].endsWith("' WHERE `Id` = 1"));
        QCOMPARE(statements[1], QString("[DB::Car::save] SQL: UPDATE `MotorVehicle` SET `Fuel` = 2 WHERE `RefVehicleId` = 1"));
        // Within the same save, the journal insert follows the entity updates and links journal
        // row 1 to car 1.
        QVERIFY(statements[2].startsWith("[DB::Car::save] SQL: INSERT INTO TestJournal (CreatedAt) VALUES ('"));
        QCOMPARE(statements[3], QString("[DB::Car::save] SQL: INSERT INTO TestJournalCar (`RefTestJournalId`, "
                                        "`RefCarId`) VALUES (1, 1)"));
        // Every level reports an update, concrete class first, and the journal's own commit
        // carries no flag at all.
        QCOMPARE(g_events.filter("commit"), QStringList({"C.after_commit:1:u", "M.after_commit:1:u", "V.after_commit:1:u"}));
        QCOMPARE(g_journal, QStringList{"journal:1:"});
        QCOMPARE(DB::TestJournalCar::getRecordsCount(), 1LL);
        QVERIFY(Car::findByPk(1)->getUpdatedAt() > past);

        // Inside a synchronisation scope nothing is journaled.
        g_journal.clear();
        {
            // The update still happens, since Seats reads 7 afterwards, while the journal count
            // stays at 1.
            DB::DBSync sync(true);
            car->setSeats(7);
            car->save();
        }
        QVERIFY(g_journal.isEmpty());
        QCOMPARE(DB::TestJournal::getRecordsCount(), 1LL);
        QCOMPARE(Car::findByPk(1)->getSeats(), 7);
    }

    void failedJournalRollsBackTheUpdate()
    {
        auto car = newCar();
        car->save();
        // Dropping the link table makes the journal step fail after the entity updates have
        // already run.
        QSqlQuery(DB::Internal::g_connection.database).exec("DROP TABLE TestJournalCar");
        car->setSeats(9);
        // The failure occurs while preparing the journal statement. The whole save is undone:
        // Seats stays dirty on the object, the stored value stays 4, and no journal row remains.
        QVERIFY(errorOf([&] { car->save(); }).startsWith("[DB::Car::save] prepare"));
        QVERIFY(car->dirtySeats());
        QCOMPARE(Car::findByPk(1)->getSeats(), 4);
        QCOMPARE(DB::TestJournal::getRecordsCount(), 0LL);
    }

    void softRemoval()
    {
        newCar()->save();
        newTruck()->save();
        g_events.clear();
        std::unique_ptr<Vehicle> v = Vehicle::findByPk(1);
        // With no mode given, remove is soft and sets IsDeleted and DeletedAt on the object
        // itself.
        v->remove(); // soft by default
        QVERIFY(v->getIsDeleted());
        QVERIFY(v->getDeletedAt().isValid());
        // Both the before and after remove hooks run base-first, and the commit then reports an
        // update rather than a removal.
        QCOMPARE(g_events.filter("remove"), QStringList({"V.before_remove:SOFT", "M.before_remove:SOFT",
                                                         "C.before_remove:SOFT", "V.after_remove:SOFT",
                                                         "M.after_remove:SOFT", "C.after_remove:SOFT"}));
        QCOMPARE(g_events.filter("commit"), QStringList({"C.after_commit:1:u", "M.after_commit:1:u", "V.after_commit:1:u"}));
        QCOMPARE(g_journal, QStringList{"journal:1:"});
        // Soft-deleted rows are hidden by default, and Flags(1) includes them again.
        QVERIFY(!Vehicle::findByPk(1));
        QVERIFY(Vehicle::findByPk(1, DB::Flags(1)));
        QVERIFY(!Car::findByPk(1));
        QCOMPARE(Vehicle::getRecordsCount(), 1LL);
        QCOMPARE(MotorVehicle::getRecordsCount(), 1LL);
        // Accepts either no result or the truck; the check only rules out returning the deleted
        // car.
        QVERIFY(!Vehicle::findNextByPk(0) || Vehicle::findNextByPk(0)->getId() == 2);
        QCOMPARE(MotorVehicle::findNext()->getId(), 2);
        // The minimum key still counts the soft-deleted row, so it stays 1.
        QCOMPARE(Vehicle::getMinimumPk(), DB::VehiclePk{1});
        // The builder hides deleted rows unless include_deleted(true) is called.
        QCOMPARE(ids(DB::VehicleQueryBuilder().exec()), QString("truck2"));
        QCOMPARE(ids(DB::VehicleQueryBuilder().include_deleted(true).exec()), QString("car1,truck2"));
        QStringList all;
        // Flags(1) passed to the callback form of getAll includes the deleted car as well.
        Vehicle::getAll([&](std::unique_ptr<Vehicle> x) { all << QString::number(x->getId()); }, DB::Flags(1));
        QCOMPARE(all.join(','), QString("1,2"));
    }

    void hardRemovalThroughTheRoot()
    {
        newCar()->save();
        g_events.clear();
        std::unique_ptr<Vehicle> v = Vehicle::findByPk(1);
        v->remove(DB::RemoveMode::HARD);
        // The rows of all three levels are gone.
        QCOMPARE(count("SELECT (SELECT COUNT(*) FROM Vehicle) + (SELECT COUNT(*) FROM MotorVehicle) + "
                       "(SELECT COUNT(*) FROM Car)"),
                 0);
        // Hard removal reports removal for each level, concrete class first.
        QCOMPARE(g_events.filter("commit"), QStringList({"C.after_commit:1:r", "M.after_commit:1:r", "V.after_commit:1:r"}));
        // Journaled, but no journal record on this path.
        QCOMPARE(DB::TestJournalCar::getRecordsCount(), 1LL);
        QVERIFY(g_journal.isEmpty());
        // Value 2 is neither SOFT nor HARD, so remove throws.
        QCOMPARE(errorOf([&] { v->remove(static_cast<DB::RemoveMode>(2)); }), QString("Unknown DB::RemoveMode"));
    }

    void removalDispatchOnTheClass()
    {
        newTruck()->save();
        std::unique_ptr<Vehicle> v = Vehicle::findByPk(1);
        {
            // remove_hard runs inside an explicit transaction that the test commits itself.
            DB::Transaction t("t");
            Vehicle::remove_hard(*v, QDateTime::currentDateTimeUtc());
            t.commit();
        }
        // Even with deleted rows included, the truck is gone.
        QVERIFY(!Truck::findByPk(1, DB::Flags(1)));
        // An object whose stored Type names the other class still goes by its class.
        newCar()->save();
        // Raw SQL rewrites the car's stored Type to the truck's value 1.
        QSqlQuery(DB::Internal::g_connection.database).exec("UPDATE Vehicle SET Type = 1 WHERE Id = 2");
        // Loading still returns a Car, while getType reports the stored value 1.
        std::unique_ptr<MotorVehicle> m = MotorVehicle::findByPk(2);
        QVERIFY(dynamic_cast<Car *>(m.get()));
        QCOMPARE(static_cast<int>(m->getType()), 1);
        {
            DB::Transaction t("t");
            // remove_hard on MotorVehicle goes by the object's class, so the Car row is removed
            // too.
            MotorVehicle::remove_hard(*m, QDateTime::currentDateTimeUtc());
            t.commit();
        }
        QCOMPARE(count("SELECT COUNT(*) FROM Car"), 0);
    }

    void typeFactories()
    {
        // The factories map a type name to its subclass. Names are case-sensitive, and a
        // non-string value reads as the empty name.
        QVERIFY(dynamic_cast<Car *>(Vehicle::createFromJsonTypeField("Car").get()));
        QVERIFY(dynamic_cast<Truck *>(MotorVehicle::createFromJson(QJsonObject{{"Type", "Truck"}}).get()));
        QCOMPARE(errorOf([] { Vehicle::createFromJsonTypeField("car"); }), QString("Unknown Type 'car'"));
        QCOMPARE(errorOf([] { Vehicle::createFromJsonTypeField(2); }), QString("Unknown Type ''"));
        // Car's factory refuses the name of a sibling class.
        QCOMPARE(errorOf([] { Car::createFromJson(QJsonObject{{"Type", "Truck"}}); }), QString("Unknown Type 'Truck'"));
        auto fresh = Vehicle::createFromJson(QJsonObject{{"Type", "Car"}});
        // Id, GarageId and Seats are taken from the record, but "Truck" does not change the Car's
        // type.
        fresh->setPropertiesFromJson(QJsonObject{{"Id", 40}, {"GarageId", 3}, {"Seats", 2}, {"Type", "Truck"}});
        fresh->save();
        // The caller-set Id 40 is kept by the insert.
        auto loaded = Car::findByPk(40);
        QCOMPARE(loaded->getSeats(), 2);
        QCOMPARE(loaded->getType(), DB::VehicleType::Car);
    }

    void builderTexts()
    {
        // The root builder LEFT JOINs every level and filters on IsDeleted and on the concrete
        // Type values, 2 for Car and 1 for Truck.
        QCOMPARE(QString::fromStdString(DB::VehicleQueryBuilder().to_from_where_order_sql()),
                 QString(" FROM `Vehicle` LEFT JOIN `MotorVehicle` ON `MotorVehicle`.`RefVehicleId` = `Vehicle`.`Id` "
                         "LEFT JOIN `Car` ON `Car`.`RefVehicleId` = `Vehicle`.`Id` LEFT JOIN `Truck` ON "
                         "`Truck`.`RefVehicleId` = `Vehicle`.`Id` WHERE `Vehicle`.`IsDeleted` = 0 and "
                         "`Vehicle`.`Type` in (2, 1)"));
        DB::CarQueryBuilder car;
        // Car's Id maps to Car.RefVehicleId, Fuel maps to its MotorVehicle level, and QVariant()
        // becomes IS NULL. include_deleted drops the IsDeleted filter, and subclass builders INNER
        // JOIN their levels.
        car.where_eq(false, Car::Field::Id, 3).where_eq(false, Car::Field::Fuel, QVariant()).include_deleted(true);
        QCOMPARE(QString::fromStdString(car.to_from_where_order_sql()),
                 QString(" FROM `Vehicle` INNER JOIN `MotorVehicle` ON `MotorVehicle`.`RefVehicleId` = `Vehicle`.`Id` "
                         "INNER JOIN `Car` ON `Car`.`RefVehicleId` = `Vehicle`.`Id` WHERE `Vehicle`.`Type` in (2) and "
                         "`Car`.`RefVehicleId` = 3 and `MotorVehicle`.`Fuel` IS NULL"));
        QVERIFY(DB::MotorVehicleQueryBuilder().to_sql().find(" INNER JOIN `MotorVehicle` ON ") != std::string::npos);
    }

    void rollbackRestoresEveryMask()
    {
        auto car = newCar();
        car->setFuel(DB::FuelKind::Petrol);
        {
            // The Transaction is destroyed without commit, which rolls back. No row stays, and the
            // object's dirty bits come back, so the next save inserts again.
            DB::Transaction outer("outer");
            car->save();
            QVERIFY(!car->dirty());
        }
        QVERIFY(car->dirtyGarageId() && car->dirtyWheels() && car->dirtyFuel() && car->dirtySeats());
        // CreatedAt was never set by the caller, so it stays clean after the rollback as well.
        QVERIFY(!car->dirtyCreatedAt());
        QCOMPARE(count("SELECT COUNT(*) FROM Vehicle"), 0);
        car->save();
        // The retried save writes the Fuel that was set before the rollback.
        QCOMPARE(Car::findByPk(car->getId())->getFuel(), DB::optional<DB::FuelKind>(DB::FuelKind::Petrol));
    }

    void ignoredRootRowAddsNoLowerRows()
    {
        newCar()->save();
        // A unique index on GarageId makes a second car in garage 1 collide at the root level.
        QSqlQuery(DB::Internal::g_connection.database).exec("CREATE UNIQUE INDEX OneGarage ON Vehicle (GarageId)");
        auto dup = newCar(1);
        // With an auto key, the ignored root insert yields no key, so save throws and no lower
        // rows are written.
        QCOMPARE(errorOf([&] { dup->save(DB::SaveType::INSERT_OR_IGNORE); }),
                 QString("Could not create record 'DB::Car' in the database"));
        QCOMPARE(count("SELECT COUNT(*) FROM Car"), 1);
        // A caller-set key: the object mirrors the row that is there.
        auto keyed = newCar(1, 9);
        // With key 1 set, the ignored insert raises no error, and the stored row keeps its 4 seats
        // rather than the object's 9.
        keyed->setId(1);
        keyed->save(DB::SaveType::INSERT_OR_IGNORE);
        QCOMPARE(count("SELECT COUNT(*) FROM Car"), 1);
        QCOMPARE(Car::findByPk(1)->getSeats(), 4);
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestEntityHierarchy)
#include "tst_entityhierarchy.moc"
