// The maintenance profile tables on a real database: the key-only insert,
// the removal cascade to the members, the composite-key walk and bounds, the
// builders, the commit records and the key decoders.

#include "db/core/connection.h"
#include "db/models/maintenanceprofile.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>

using DB::MaintenanceProfile;
using DB::MaintenanceProfilePk;
using DB::MaintenanceProfileUser;
using DB::MaintenanceProfileUserPk;
using ProfileField = DB::MaintenanceProfile::Field;
using UserField = DB::MaintenanceProfileUser::Field;

namespace {

using tables::errorOf;
using tables::flags;

// Runs a query on the shared connection and returns the first column of the first row as an int.
// It returns -1 when the query fails or yields no row, so a broken query can't pass as a count of
// 0.
int count(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// Executes raw SQL outside the model classes, so seeding fires none of the callbacks;
// profileCreates relies on this when it expects a single commit record after seeding profile 4.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

bool seedProfile(int id)
{
    return run(QString("INSERT INTO MaintenanceProfile (Id) VALUES (%1)").arg(id));
}

bool seedMember(int profile, int user)
{
    return run(QString("INSERT INTO MaintenanceProfileUser (ProfileId, UserId) VALUES (%1, %2)").arg(profile).arg(user));
}

// Renders a member as "(profile,user)", or "null" for a null pointer, so finder results compare as
// plain text.
QString key(const MaintenanceProfileUser *member)
{
    return member ? QString("(%1,%2)").arg(member->getProfileId()).arg(member->getUserId()) : QString("null");
}

// Commit and remove callbacks of both tables, in call order.
QStringList g_events;
// When set, the profile's after-remove callback throws; init() resets it so only
// failedRemovalKeepsEveryRow sees the failure.
bool g_failProfileRemoval = false;

// Keeps the entries that contain the part, in their original order.
QStringList only(const QStringList &events, const QString &part)
{
    QStringList out;
    for (const QString &e : events)
        if (e.contains(part))
            out << e;
    return out;
}

} // namespace

// Lets DB::SaveType serve as a QTest data column that QFETCH can read.
Q_DECLARE_METATYPE(DB::SaveType)

class TestMaintenanceProfile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        MaintenanceProfile::add_callback_after_commit([](const MaintenanceProfile::CommitCallbackInfo &i) {
            g_events << QString("profile.commit:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        MaintenanceProfileUser::add_callback_after_commit([](const MaintenanceProfileUser::CommitCallbackInfo &i) {
            g_events << QString("member.commit:%1,%2:%3")
                            .arg(i.ProfileId)
                            .arg(i.UserId)
                            .arg(flags(i.created, i.updated, i.removed));
        });
        MaintenanceProfileUser::add_callback_before_remove(
            [](const MaintenanceProfileUser &m, DB::RemoveMode, QDateTime when) {
                // Records the member key together with the removal time, which lets
                // removalCascadesToTheMembers check that every member shares the profile's time.
                g_events << QString("member.before_remove:%1:%2").arg(key(&m), when.toString(Qt::ISODate));
            });
        MaintenanceProfile::add_callback_after_remove([](const MaintenanceProfile &p, DB::RemoveMode, QDateTime when) {
            g_events << QString("profile.after_remove:%1:%2").arg(p.getId()).arg(when.toString(Qt::ISODate));
            // Throwing here runs after the profile's DELETE. The failure test shows the whole
            // removal, members included, rolls back.
            if (g_failProfileRemoval)
                throw std::runtime_error("refused by a callback");
        });
    }
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_events.clear();
        g_failProfileRemoval = false;
    }
    void cleanup() { m_db.reset(); }

    // ------------------------------------------------------------ creating

    void profileCreates_data()
    {
        QTest::addColumn<int>("givenId"); // 0: left to the database
        QTest::addColumn<DB::SaveType>("saveType");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("error"); // empty: the create passes
        QTest::addColumn<int>("id");        // the object's Id afterwards
        // DEFAULT saves with a plain INSERT, while INSERT_OR_IGNORE adds OR IGNORE, as the
        // expected statements show.
        const DB::SaveType plain = DB::SaveType::DEFAULT;
        const DB::SaveType ignore = DB::SaveType::INSERT_OR_IGNORE;
        QTest::newRow("Id given") << 7 << plain << "INSERT INTO `MaintenanceProfile` (`Id`) VALUES (7)"
                                  << "" << 7;
        // With no Id the insert uses DEFAULT VALUES, and the database assigns 5 because the seeded
        // row 4 is the maximum.
        QTest::newRow("Id absent") << 0 << plain << "INSERT INTO `MaintenanceProfile` DEFAULT VALUES"
                                   << "" << 5;
        QTest::newRow("Id absent, ignoring")
            << 0 << ignore << "INSERT OR IGNORE INTO `MaintenanceProfile` DEFAULT VALUES"
            << "" << 5;
        // A plain insert of the seeded Id 4 fails with an error starting with this text, and the
        // object still holds Id 4.
        QTest::newRow("existing Id") << 4 << plain << "INSERT INTO `MaintenanceProfile` (`Id`) VALUES (4)"
                                     << "[DB::MaintenanceProfile::save] exec" << 4;
        // An ignored row of the caller's key is the row the object describes.
        QTest::newRow("existing Id, ignoring")
            << 4 << ignore << "INSERT OR IGNORE INTO `MaintenanceProfile` (`Id`) VALUES (4)"
            << "" << 4;
    }
    void profileCreates()
    {
        QFETCH(int, givenId);
        QFETCH(DB::SaveType, saveType);
        QFETCH(QString, statement);
        QFETCH(QString, error);
        QFETCH(int, id);
        // Every row seeds profile 4 first, so a missing Id becomes 5 and a given Id of 4 collides.
        QVERIFY(seedProfile(4));
        auto profile = MaintenanceProfile::create();
        if (givenId)
            profile->setId(givenId);
        MessageCapture capture;
        QString failure;
        {
            // Statement logging is switched on only inside this block, so the capture holds just
            // the save's SQL line.
            DebugCategories categories({"DB::SqlQuery::stmt"});
            failure = errorOf([&] {
                // SQL errors pass through unchanged. Any other exception gets an "unexpected
                // error:" prefix, so it can never match an expected error prefix by accident.
                try {
                    profile->save(saveType);
                } catch (const DB::SqlQueryError &) {
                    throw;
                } catch (const std::exception &e) {
                    throw std::runtime_error(std::string("unexpected error: ") + e.what());
                }
            });
        }
        // Each save logs exactly one SQL line, even when the insert fails.
        QCOMPARE(capture.starting("[DB::MaintenanceProfile::save] SQL:"),
                 QStringList{"[DB::MaintenanceProfile::save] SQL: " + statement});
        QCOMPARE(profile->getId(), id);
        if (!error.isEmpty()) {
            QVERIFY2(failure.startsWith(error), qPrintable(failure));
            // A failed create sends no commit record and leaves only the seeded row. The object
            // also counts as not persisted, so remove() refuses it.
            QVERIFY(only(g_events, "commit").isEmpty());
            QCOMPARE(count("SELECT COUNT(*) FROM MaintenanceProfile"), 1);
            QCOMPARE(errorOf([&] { profile->remove(); }),
                     QString("DB::Object have not been persisted so it can not be deleted"));
            return;
        }
        QCOMPARE(failure, QString());
        QVERIFY(!profile->dirty());
        QCOMPARE(count(QString("SELECT COUNT(*) FROM MaintenanceProfile WHERE Id = %1").arg(id)), 1);
        // Only the save's record appears; seeding through raw SQL fires no callback.
        QCOMPARE(g_events, QStringList{QString("profile.commit:%1:c").arg(id)});
        QVERIFY(MaintenanceProfile::findByPk(id));
    }

    // A row id beyond int fails the create and leaves no row.
    void profileRowIdOutsideInt()
    {
        // Seeding the largest int makes the next automatic id 2147483648, which doesn't fit the
        // int key. The save must fail, name that number and add no row.
        QVERIFY(seedProfile(2147483647));
        auto profile = MaintenanceProfile::create();
        const QString error = errorOf([&] { profile->save(); });
        QVERIFY2(error.contains("2147483648"), qPrintable(error));
        QCOMPARE(count("SELECT COUNT(*) FROM MaintenanceProfile"), 1);
        QVERIFY(only(g_events, "commit").isEmpty());
    }

    void memberNeedsBothKeyParts()
    {
        QVERIFY(seedProfile(1));
        auto member = MaintenanceProfileUser::create();
        member->setProfileId(1);
        MessageCapture capture;
        // The save fails before any statement is sent, which is why the capture stays empty.
        QCOMPARE(errorOf([&] { member->save(); }), QString("Missing primary key field values during save"));
        QVERIFY(capture.lines.empty());
        // The failed save keeps the mark on ProfileId, and UserId was never set.
        QVERIFY(member->dirtyProfileId() && !member->dirtyUserId());
        QCOMPARE(count("SELECT COUNT(*) FROM MaintenanceProfileUser"), 0);
        member->setUserId(5);
        member->save();
        QCOMPARE(count("SELECT COUNT(*) FROM MaintenanceProfileUser WHERE ProfileId = 1 AND UserId = 5"), 1);
        QCOMPARE(member->getPropertiesAsJson(), QJsonObject({{"ProfileId", 1}, {"UserId", 5}}));
        QCOMPARE(member->getPkAsJson(), QJsonValue(QJsonObject({{"ProfileId", 1}, {"UserId", 5}})));
        // The parent key JSON uses the parent's own field name, Id, for each key part.
        QCOMPARE(member->getProfilePkAsJson(), QJsonValue(QJsonObject{{"Id", 1}}));
        QCOMPARE(member->getUserPkAsJson(), QJsonValue(QJsonObject{{"Id", 5}}));
        QCOMPARE(member->getProfile()->getId(), 1);
    }

    // Keys never change on a stored row: the setters refuse, the JSON is
    // ignored, and only a marked key reaches the update, which rewrites it.
    void storedKeys()
    {
        QVERIFY(seedProfile(3) && seedMember(3, 8));
        auto profile = MaintenanceProfile::findByPk(3);
        // A stored key can't be set, not even to the value it already holds.
        QCOMPARE(errorOf([&] { profile->setId(3); }),
                 QString(DB::PrimaryKeyModifiedError("MaintenanceProfile", "Id").what()));
        // JSON properties skip key fields on a stored row, so Id stays 3 and nothing is marked
        // dirty.
        profile->setPropertiesFromJson({{"Id", 9}});
        QCOMPARE(profile->getId(), 3);
        QVERIFY(!profile->dirty());
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        // With nothing dirty the save sends no statement at all.
        profile->save();
        QVERIFY(capture.lines.empty());
        // Marking the key by hand forces an UPDATE that rewrites Id with its own value, and a
        // commit record flagged u follows.
        profile->dirtyId(true);
        profile->save();
        QCOMPARE(capture.texts(),
                 QStringList{"[DB::MaintenanceProfile::save] SQL: UPDATE `MaintenanceProfile` SET `Id` = 3 WHERE `Id` = 3"});
        QCOMPARE(g_events, QStringList{"profile.commit:3:u"});

        auto member = MaintenanceProfileUser::findByPk(3, 8);
        QCOMPARE(errorOf([&] { member->setUserId(8); }),
                 QString(DB::PrimaryKeyModifiedError("MaintenanceProfileUser", "UserId").what()));
        QCOMPARE(errorOf([&] { member->setProfileId(3); }),
                 QString(DB::PrimaryKeyModifiedError("MaintenanceProfileUser", "ProfileId").what()));
        // Both key fields are ignored, as they were for the profile.
        member->setPropertiesFromJson({{"ProfileId", 4}, {"UserId", 4}});
        QCOMPARE(key(member.get()), QString("(3,8)"));
        QVERIFY(!member->dirty());
        // Members support only hard removal.
        QCOMPARE(errorOf([&] { member->remove(DB::RemoveMode::SOFT); }),
                 QString("DB::RemoveMode::SOFT not supported in this model"));
        member->remove();
        QCOMPARE(count("SELECT COUNT(*) FROM MaintenanceProfileUser"), 0);
    }

    // ------------------------------------------------------------ cascade

    void removalCascadesToTheMembers()
    {
        // Profile 2 and its member are bystanders that the cascade must leave alone.
        QVERIFY(seedProfile(1) && seedMember(1, 5) && seedMember(1, 6) && seedMember(1, 7));
        QVERIFY(seedProfile(2) && seedMember(2, 5));
        auto profile = MaintenanceProfile::findByPk(1);
        MessageCapture capture;
        {
            DebugCategories categories({"DB::SqlQuery::stmt", "DB::Transaction"});
            // The profile reads its members, deletes each one in UserId order, and then deletes
            // itself, all inside one transaction named after the removal.
            profile->remove();
        }
        const QStringList lines = capture.texts();
        QCOMPARE(lines.first(), QString("[DB::Transaction] Begin db_MaintenanceProfile_remove_hard"));
        QCOMPARE(lines.last(), QString("[DB::Transaction] Commit db_MaintenanceProfile_remove_hard"));
        QCOMPARE(capture.starting("[DB::Transaction] Begin").size(), 1); // the members run in the profile's level
        QCOMPARE(only(lines, "DELETE"),
                 QStringList({"[DB::MaintenanceProfileUser::remove(HARD)] SQL: DELETE FROM `MaintenanceProfileUser` "
                              "WHERE `ProfileId` = 1 and `UserId` = 5",
                              "[DB::MaintenanceProfileUser::remove(HARD)] SQL: DELETE FROM `MaintenanceProfileUser` "
                              "WHERE `ProfileId` = 1 and `UserId` = 6",
                              "[DB::MaintenanceProfileUser::remove(HARD)] SQL: DELETE FROM `MaintenanceProfileUser` "
                              "WHERE `ProfileId` = 1 and `UserId` = 7",
                              "[DB::MaintenanceProfile::remove(HARD)] SQL: DELETE FROM `MaintenanceProfile` WHERE "
                              "`Id` = 1"}));
        // The member list comes from a query logged under the profile's getAllProfileUsers.
        QVERIFY(!only(lines, "[DB::MaintenanceProfile::getAllProfileUsers] SQL:").isEmpty());
        QCOMPARE(count("SELECT COUNT(*) FROM MaintenanceProfileUser"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM MaintenanceProfile"), 1);

        // Every member removal carries the profile's time.
        const QStringList removals = only(g_events, "remove");
        // Three member before-remove records and one profile after-remove record make four.
        QCOMPARE(removals.size(), 4);
        // The text after the second colon is the timestamp. The -1 keeps the colons inside the
        // time itself. The last record is the profile's, so its time is the reference.
        const QString when = removals.last().section(':', 2, -1);
        for (const QString &r : removals)
            QVERIFY2(r.endsWith(when), qPrintable(r));
        QStringList commits = only(g_events, "commit");
        // The commit records of the two classes are sorted because their relative order is not
        // checked.
        commits.sort();
        QCOMPARE(commits, QStringList({"member.commit:1,5:r", "member.commit:1,6:r", "member.commit:1,7:r",
                                       "profile.commit:1:r"}));
    }

    void failedRemovalKeepsEveryRow()
    {
        QVERIFY(seedProfile(1) && seedMember(1, 5) && seedMember(1, 6) && seedMember(1, 7));
        auto profile = MaintenanceProfile::findByPk(1);
        g_failProfileRemoval = true;
        // The callback throws after the deletes, yet all three members and the profile remain, and
        // no commit record is sent.
        QCOMPARE(errorOf([&] { profile->remove(); }), QString("refused by a callback"));
        QCOMPARE(count("SELECT COUNT(*) FROM MaintenanceProfileUser WHERE ProfileId = 1"), 3);
        QCOMPARE(count("SELECT COUNT(*) FROM MaintenanceProfile"), 1);
        QVERIFY(only(g_events, "commit").isEmpty());
    }

    // ------------------------------------------------------------ reading

    void walkAndBounds()
    {
        // The members are seeded out of key order and without profile rows, so the walk must sort
        // them by the composite key itself.
        QVERIFY(seedMember(1, 9) && seedMember(2, 1) && seedMember(1, 7));
        // The start key (1,5) need not exist; the next key is the smallest one above it. (2,1) is
        // the last, so the walk after it yields null.
        QCOMPARE(key(MaintenanceProfileUser::findNextByPk(1, 5).get()), QString("(1,7)"));
        QCOMPARE(key(MaintenanceProfileUser::findNextByPk(1, 7).get()), QString("(1,9)"));
        QCOMPARE(key(MaintenanceProfileUser::findNextByPk(MaintenanceProfileUserPk{1, 9}).get()), QString("(2,1)"));
        QCOMPARE(key(MaintenanceProfileUser::findNextByPk(2, 1).get()), QString("null"));
        {
            MessageCapture capture;
            DebugCategories categories({"DB::SqlQuery::stmt"});
            MaintenanceProfileUser::findNextByPk(1, 5);
            // The composite comparison reads "greater ProfileId, or equal ProfileId with greater
            // UserId", sorted ascending and limited to one row.
            QCOMPARE(capture.starting("[DB::MaintenanceProfileUser::findNextByPk]").value(0),
                     QString("[DB::MaintenanceProfileUser::findNextByPk] SQL: SELECT `ProfileId`, `UserId` FROM "
                             "`MaintenanceProfileUser` WHERE (`ProfileId` > 1) or (`ProfileId` = 1 and `UserId` > 5) "
                             "ORDER BY `ProfileId` ASC, `UserId` ASC LIMIT 1"));
        }
        QCOMPARE(MaintenanceProfileUser::getMinimumPk(), (MaintenanceProfileUserPk{1, 7}));
        QCOMPARE(MaintenanceProfileUser::getMaximumPk(), (MaintenanceProfileUserPk{2, 1}));
        // With an argument the bounds are limited to that ProfileId: 7 and 9 under profile 1.
        QCOMPARE(MaintenanceProfileUser::getMinimumPk(1), (MaintenanceProfileUserPk{1, 7}));
        QCOMPARE(MaintenanceProfileUser::getMaximumPk(1), (MaintenanceProfileUserPk{1, 9}));
        MessageCapture capture;
        // Profile 3 has no member, so the bound lookup throws an error that mentions first. The
        // capture swallows any logged lines.
        QVERIFY(errorOf([] { MaintenanceProfileUser::getMinimumPk(3); }).contains("first"));
        QCOMPARE(MaintenanceProfileUser::getRecordsCount(), 3LL);

        QStringList byUser;
        // Selects members by UserId, so only (2,1) matches user 1.
        auto rows = MaintenanceProfileUser::getAllViaIndexUser(1);
        while (auto m = rows.next())
            byUser << key(m.get());
        QCOMPARE(byUser, QStringList{"(2,1)"});
        QStringList ofProfile;
        auto members = MaintenanceProfileUser::getAllViaProfileAssociation(1);
        while (auto m = members.next())
            ofProfile << key(m.get());
        // The association results are sorted because their order is not checked.
        ofProfile.sort();
        QCOMPARE(ofProfile, QStringList({"(1,7)", "(1,9)"}));
    }

    void orderWhitelists_data()
    {
        // Field names must match a column of the table exactly, case included. With direction 1
        // the largest value comes first: profile 2, member (2,1) by ProfileId, and member (1,9) by
        // UserId.
        QTest::addColumn<bool>("profile");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("first"); // the first row, or the error
        QTest::newRow("profile Id") << true << "Id"
                                    << "2";
        QTest::newRow("profile id") << true << "id"
                                    << "[DB::MaintenanceProfile::getAll] Invalid Order By Field";
        QTest::newRow("profile UserId") << true << "UserId"
                                        << "[DB::MaintenanceProfile::getAll] Invalid Order By Field";
        QTest::newRow("member ProfileId") << false << "ProfileId"
                                          << "(2,1)";
        QTest::newRow("member UserId") << false << "UserId"
                                       << "(1,9)";
        QTest::newRow("member Id") << false << "Id"
                                   << "[DB::MaintenanceProfileUser::getAll] Invalid Order By Field";
        QTest::newRow("member userid") << false << "userid"
                                       << "[DB::MaintenanceProfileUser::getAll] Invalid Order By Field";
    }
    void orderWhitelists()
    {
        QFETCH(bool, profile);
        QFETCH(QString, name);
        QVERIFY(seedProfile(1) && seedProfile(2));
        QVERIFY(seedMember(1, 9) && seedMember(2, 1));
        const std::vector<DB::OrderByField> order{{name.toStdString(), 1}};
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        QString first;
        const QString error = errorOf([&] {
            if (profile)
                first = QString::number(MaintenanceProfile::getAll(order, 1, 0).next()->getId());
            else
                first = key(MaintenanceProfileUser::getAll(order, 1, 0).next().get());
        });
        if (error.isEmpty()) {
            QTEST(first, "first");
            return;
        }
        QTEST(error, "first");
        // The rejected field is logged once with its prefix. The prefix "[DB::MaintenanceProfile"
        // also matches the member class, so this confirms that neither class ran any SQL.
        QVERIFY(capture.starting(error + ":").size() == 1);
        QVERIFY(capture.starting("[DB::MaintenanceProfile").filter("SQL:").isEmpty()); // nothing ran
    }

    void builderTexts_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        const QString member = "SELECT `MaintenanceProfileUser`.`ProfileId`, `MaintenanceProfileUser`.`UserId` "
                               "FROM `MaintenanceProfileUser`";
        QTest::newRow("profile default") << QString::fromStdString(DB::MaintenanceProfileQueryBuilder().to_sql())
                                         << "SELECT `MaintenanceProfile`.`Id` FROM `MaintenanceProfile`";
        QTest::newRow("profile where_in")
            << QString::fromStdString(DB::MaintenanceProfileQueryBuilder().where_in(false, ProfileField::Id, {1, 2}).to_sql())
            << "SELECT `MaintenanceProfile`.`Id` FROM `MaintenanceProfile` WHERE `MaintenanceProfile`.`Id` IN (1, 2)";
        QTest::newRow("member default") << QString::fromStdString(DB::MaintenanceProfileUserQueryBuilder().to_sql())
                                        << member;
        // An empty list still renders as the literal "IN ()" clause.
        QTest::newRow("empty where_in")
            << QString::fromStdString(
                   DB::MaintenanceProfileUserQueryBuilder().where_in(false, UserField::UserId, {}).to_sql())
            << member + " WHERE `MaintenanceProfileUser`.`UserId` IN ()";
        QTest::newRow("negated where_in")
            << QString::fromStdString(
                   DB::MaintenanceProfileUserQueryBuilder().where_in(true, UserField::ProfileId, {3, 4}).to_sql())
            << member + " WHERE `MaintenanceProfileUser`.`ProfileId` NOT IN (3, 4)";
        // An offset without a limit is dropped from the text.
        QTest::newRow("offset without limit")
            << QString::fromStdString(DB::MaintenanceProfileUserQueryBuilder().offset(5).to_sql()) << member;
        QTest::newRow("two orders and a page")
            << QString::fromStdString(DB::MaintenanceProfileUserQueryBuilder()
                                          .where_eq(false, UserField::UserId, 5)
                                          .where_greater_than(UserField::ProfileId, 1)
                                          .order(UserField::ProfileId, DB::order::DESC)
                                          .order(UserField::UserId, DB::order::ASC)
                                          .limit(2)
                                          .offset(1)
                                          .to_sql())
            << member + " WHERE `MaintenanceProfileUser`.`UserId` = 5 and `MaintenanceProfileUser`.`ProfileId` > 1"
                        " ORDER BY `MaintenanceProfileUser`.`ProfileId` DESC, `MaintenanceProfileUser`.`UserId` ASC"
                        " LIMIT 2 OFFSET 1";
        // A field value the builder doesn't map adds no condition, so the text stays the plain
        // select.
        QTest::newRow("field outside the table")
            << QString::fromStdString(
                   DB::MaintenanceProfileUserQueryBuilder().where_eq(false, static_cast<UserField>(2), 5).to_sql())
            << member;
    }
    void builderTexts()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QCOMPARE(sql, expected);
    }

    // The office user's maintenance test counts member rows, profile or not.
    void builderCounts()
    {
        QVERIFY(seedProfile(1) && seedMember(1, 5) && seedMember(1, 6));
        // The builder counts rows without checking their profile, so the count covers 3 members
        // where the table holds only 1 profile.
        QVERIFY(seedMember(9, 5)); // its profile row is absent
        QCOMPARE(static_cast<long long>(DB::MaintenanceProfileUserQueryBuilder().count()),
                 MaintenanceProfileUser::getRecordsCount());
        QCOMPARE(static_cast<long long>(DB::MaintenanceProfileQueryBuilder().count()),
                 MaintenanceProfile::getRecordsCount());
        // User 5 appears under profiles 1 and 9, so the count is 2.
        QCOMPARE(DB::MaintenanceProfileUserQueryBuilder().where_eq(false, UserField::UserId, 5).count(), 2);
        QCOMPARE(DB::MaintenanceProfileUserQueryBuilder().where_eq(false, UserField::UserId, 7).count(), 0);
    }

    // ------------------------------------------------------------ commit records

    void commitRecords()
    {
        QVERIFY(seedProfile(1) && seedProfile(2));
        {
            DB::Transaction outer("sync");
            auto created = MaintenanceProfileUser::create();
            // The key fields come from JSON here because the row is not yet stored.
            created->setPropertiesFromJson({{"ProfileId", 1}, {"UserId", 5}});
            created->save();
            created->remove();
            // (2,1) is saved before (1,9) to show that the records are sent in key order, not save
            // order.
            for (const auto &[profile, user] : {std::pair{2, 1}, std::pair{1, 9}}) {
                auto member = MaintenanceProfileUser::create();
                member->setProfileId(profile);
                member->setUserId(user);
                member->save();
            }
            // Nothing is sent before the outer transaction commits.
            QVERIFY(only(g_events, "commit").isEmpty());
            outer.commit();
        }
        // The member that was created and then removed in the same transaction gives a single
        // record flagged cr.
        QCOMPARE(only(g_events, "commit"),
                 QStringList({"member.commit:1,5:cr", "member.commit:1,9:c", "member.commit:2,1:c"}));
    }

    // ------------------------------------------------------------ decoders

    void keyDecoders_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("decoded"); // the key's Id, or the error
        const QString numeric = "could not decode value as numeric";
        // A missing Id decodes as 0, 7.9 is cut to 7, and both text and 3e9, which lies beyond
        // int, are refused.
        QTest::newRow("no Id") << QJsonObject{} << "0";
        QTest::newRow("fraction") << QJsonObject{{"Id", 7.9}} << "7";
        QTest::newRow("text") << QJsonObject{{"Id", "7"}} << numeric;
        QTest::newRow("beyond int") << QJsonObject{{"Id", 3e9}} << numeric;
    }
    void keyDecoders()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QString, decoded);
        // Runs the read once to catch an error and, if none occurs, runs it again for the value.
        // This folds success and failure into one text that can be compared with the decoded
        // column.
        const auto outcome = [](const std::function<int()> &read) {
            QString error = errorOf([&] { read(); });
            return error.isEmpty() ? QString::number(read()) : error;
        };
        QCOMPARE(outcome([&] { return MaintenanceProfilePk::fromJson(object).Id; }), decoded);
        QCOMPARE(outcome([&] {
                     MaintenanceProfileUser member;
                     member.setProfilePkFromJson(object);
                     return member.getProfileId();
                 }),
                 decoded);
        QCOMPARE(outcome([&] {
                     MaintenanceProfile profile;
                     profile.setPropertiesFromJson(object);
                     return profile.getId();
                 }),
                 decoded);
        // The member's own keys and the finders refuse the same values.
        const QJsonValue id = object.value("Id");
        // An empty object skips the member and finder checks because those need an Id entry to
        // test.
        if (!object.isEmpty()) {
            QCOMPARE(outcome([&] {
                         MaintenanceProfileUser member;
                         member.setPropertiesFromJson({{"ProfileId", 1}, {"UserId", id}});
                         return member.getUserId();
                     }),
                     decoded);
            QCOMPARE(outcome([&] {
                         MaintenanceProfile::findByPk(object);
                         // The finder only has to accept or refuse the value, so the expected
                         // number is the Id itself, cut to int (7.9 gives 7).
                         return static_cast<int>(id.toDouble());
                     }),
                     decoded);
        } else {
            // Unlike the key decoders, which turn a missing Id into 0, the finder refuses an
            // object without Id.
            QCOMPARE(errorOf([&] { MaintenanceProfile::findByPk(object); }), QString("unknown entry 'Id' in object"));
        }
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestMaintenanceProfile)
#include "tst_maintenanceprofile.moc"
