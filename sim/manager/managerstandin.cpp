/*
 * A scripted manager node for a real locker, built on FakeManagerNode over TLS, that reports
 * everything through m_print. On each connection it runs both handshakes. It then asks the
 * locker's database key, which keys the upstream acknowledgement positions that are kept in
 * statePath, and the locker's journal position. Downstream journal entries wait in m_pending and
 * go out one at a time through sync_journal; each one is built from its id and has a done
 * callback. Reservations and card registrations are answered only after their entry is applied. An
 * optional FreezableProxy sits in front of the node to break the link on command.
 */
#include "sim/manager/managerstandin.h"

#include "base/cardmask.h"
#include "cluster/useraccounts.h"
#include "sim/manager/freezableproxy.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

#include <algorithm>
#include <climits>

namespace {

// The tables of an upstream entry, in the order they are told.
const char *const kUpstreamTables[] = {"Door", "DoorAccessLog", "DynamicDoorAssignment", "PermanentDoorAssignment"};

// The users of the stand-in: row ids from 1000 up, never those of the
// sample database.
struct CardUser
{
    // The row id of this user's AccessCard record in the users entry.
    int accessId;
    int user;
    const char *number;
    const char *pin; // nullptr: the card alone
};
// User 1004's card is also the administrator's, so it is a maintenance card from the start.
const CardUser kCards[] = {{1001, 1001, "7100", nullptr}, {1002, 1002, "7200", "8642"}, {1004, 1004, "7900", nullptr}};
// The user with a PIN and no card. Its AccessPin row is sent only when a PIN salt is given.
const int kPinAccessId = 1003;
const int kPinUser = 1003;
const char kPin[] = "9753";
const int kProfile = 1000;
const int kAdministrator = 1004;
// Permanent assignment 1001 gives door 10 to card user 1001. Dynamic assignment 1002 gives door 12
// to the PIN user 1003.
const int kPermanentId = 1001;
const int kPermanentDoor = 10;
const int kDynamicId = 1002;
const int kDynamicDoor = 12;
// The rule named by dynamic assignments and by the answer to get_options_for_user.
const int kRule = 1000;
// Reservations get row ids above every entry's: 2000 + the entry's id.
const int kReservationIdBase = 2000;

// The key this node answers to ClusterNetwork.get_database_key, the same on every run.
const char kDatabaseKey[] = "{3f6c1a52-7d0e-4b9a-8c21-5e4f0a9b7d13}";

QString now()
{
    // UTC to the second, without a zone suffix.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QJsonObject assignmentRecord(int id, int door, int user, bool dynamic)
{
    QJsonObject record{{"Id", id},
                       {"DoorId", door},
                       {"UserId", user},
                       {"CreatedAt", now()},
                       {"UpdatedAt", now()},
                       {"IsDeleted", false},
                       {"DeletedAt", QJsonValue::Null},
                       {"Expired", false},
                       {"ExpiredReason", QJsonValue::Null},
                       {"ExpiredAt", QJsonValue::Null},
                       {"AllowTerminateByUser", dynamic},
                       {"AllowRemovalByUserAfterExpiration", dynamic},
                       {"ExpiresAt", QJsonValue::Null},
                       {"ExpiresAtReason", QJsonValue::Null}};
    // Only dynamic records name a rule. Dynamic records also set both user-removal flags.
    if (dynamic)
        record.insert("RuleId", kRule);
    return record;
}

QString valueText(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return QStringLiteral("null");
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    if (value.isString())
        return value.toString();
    // Arrays and objects are shown as compact JSON. Strings are shown without quotes.
    return QString::fromUtf8(QJsonDocument(value.isArray() ? QJsonDocument(value.toArray())
                                                           : QJsonDocument(value.toObject()))
                                 .toJson(QJsonDocument::Compact));
}

QString rowId(const QJsonObject &row)
{
    return valueText(row.value("Id"));
}

// What a downstream entry carries, without its secrets.
QString describeDelivery(const QJsonObject &entry)
{
    QStringList parts;
    QStringList cards;
    for (const QJsonValue &value : entry.value("AccessCard").toArray()) {
        const QJsonObject card = value.toObject();
        cards << QStringLiteral("%1 of user %2%3")
                     .arg(CardMask::number(card.value("Number").toString()), valueText(card.value("UserId")),
                          card.value("Pin").toString().isEmpty() ? QString() : QStringLiteral(" (with a PIN)"));
    }
    if (!cards.isEmpty())
        parts << QStringLiteral("cards ") + cards.join(", ");
    QStringList pins;
    for (const QJsonValue &value : entry.value("AccessPin").toArray())
        pins << QStringLiteral("user %1").arg(valueText(value.toObject().value("UserId")));
    if (!pins.isEmpty())
        parts << QStringLiteral("PINs of ") + pins.join(", ");
    for (const QJsonValue &value : entry.value("MaintenanceProfileUser").toArray())
        parts << QStringLiteral("administrator: user %1").arg(valueText(value.toObject().value("UserId")));
    for (const char *table : {"PermanentDoorAssignment", "DynamicDoorAssignment"}) {
        for (const QJsonValue &value : entry.value(table).toArray()) {
            const QJsonObject row = value.toObject();
            parts << QStringLiteral("%1 assignment %2: door %3 to user %4")
                         .arg(QString(table).startsWith("Permanent") ? "permanent" : "dynamic", rowId(row),
                              valueText(row.value("DoorId")), valueText(row.value("UserId")));
        }
    }
    // "nothing" when the entry has none of these tables, for example an entry of maintenance rows
    // alone.
    return parts.isEmpty() ? QStringLiteral("nothing") : parts.join("; ");
}

// What a pushed door event says happened. The locker names the kind and
// the reason (numbers are taken too).
QString describeEvent(const QJsonObject &event)
{
    // Number keys are needed because valueText turns a numeric 3 into "3". Type 1 with Reason 3
    // reads "left open".
    static const std::map<QString, const char *> kOpenReasons{
        {"DoorOpenEvent", "opened without a request"}, {"1", "opened without a request"},
        {"DoorOpenRepeatedlyEvent", "opened without a request again"}, {"2", "opened without a request again"},
        {"DoorLeftOpen", "left open"}, {"3", "left open"},
        {"DoorDidNotOpen", "did not open"}, {"4", "did not open"}};
    const QString type = valueText(event.value("Type"));
    const QString reason = valueText(event.value("Reason"));
    QString what;
    const auto open = kOpenReasons.find(reason);
    // An unknown pair of type and reason, or an inhibit event without a boolean Inhibited, falls
    // to the generic text.
    if ((type == "OpenDoorEvent" || type == "1") && open != kOpenReasons.end())
        what = QString::fromLatin1(open->second);
    else if ((type == "InhibitedDoorEvent" || type == "2") && event.value("Inhibited").isBool())
        what = event.value("Inhibited").toBool() ? QStringLiteral("inhibited by maintenance")
                                                 : QStringLiteral("released by maintenance");
    else
        what = QStringLiteral("event %1, reason %2").arg(type, reason);
    // arg fills the lowest placeholder first, giving "door <DoorId> <what> (event <Id>, at
    // <CreatedAt>)".
    return QStringLiteral("door %2 %3 (event %1, at %4)")
        .arg(valueText(event.value("Id")), valueText(event.value("DoorId")), what, valueText(event.value("CreatedAt")));
}

} // namespace

ManagerStandIn::ManagerStandIn(Options options, std::function<void(const QString &)> print, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_print(std::move(print))
{
    // The default AcceptOrder::AnswerFirst is used.
    m_node.runTransportHandshake(QString::fromLatin1(kDatabaseKey));
    m_node.runAppHandshake();
    m_node.answerWith("DatabaseSynchronization::get_sync_journal_id",
                      [this](const QJsonObject &request) { answerSyncJournalId(request); });
    m_node.answerWith("DatabaseSynchronization::sync_journal",
                      [this](const QJsonObject &request) { receiveJournalEntry(request); });
    m_node.answerWith("EventSynchronization.push_events",
                      [this](const QJsonObject &request) { receiveEvents(request); });
    m_node.answerWith("OfficeManager::get_options_for_user",
                      [this](const QJsonObject &request) { answerOptions(request); });
    m_node.answerWith("OfficeManager::create_assignment_for_user",
                      [this](const QJsonObject &request) { answerReservation(request); });
    m_node.answerWith("temp::App::make_tecnical_user",
                      [this](const QJsonObject &request) { answerCardRegistration(request); });
    // The handlers below chain the work: the key is asked after the transport handshake, and
    // delivery starts after the app handshake.
    connect(&m_node, &FakeManagerNode::connectionAccepted, this, &ManagerStandIn::onConnection);
    connect(&m_node, &FakeManagerNode::transportHandshakeFinished, this, &ManagerStandIn::onTransportDone);
    connect(&m_node, &FakeManagerNode::appHandshakeFinished, this, &ManagerStandIn::onAppDone);
    connect(&m_node, &FakeManagerNode::lineReceived, this, &ManagerStandIn::onLine);

    // The stand-in's own assignments are live until the locker says otherwise.
    m_assignments[kPermanentId] = {"PermanentDoorAssignment", kCards[0].user, kPermanentDoor, true};
    // m_cardUsers answers holderOf when no locker database is given.
    m_assignments[kDynamicId] = {"DynamicDoorAssignment", kPinUser, kDynamicDoor, true};
    for (const CardUser &card : kCards)
        m_cardUsers[QString::fromLatin1(card.number)] = card.user;
    m_maintenanceUsers.insert(kAdministrator);
    // Acknowledgement positions from earlier runs are loaded before any connection can ask for
    // them.
    loadState();
    m_saveTimer.setSingleShot(true);
    // A negative delay becomes 0 and one beyond int range becomes INT_MAX.
    m_saveTimer.setInterval(int(std::clamp<qint64>(m_options.stateSaveDelay.count(), 0, INT_MAX)));
    connect(&m_saveTimer, &QTimer::timeout, this, &ManagerStandIn::saveState);
}

ManagerStandIn::~ManagerStandIn()
{
    if (m_saveTimer.isActive())
        saveState();
}

// `error` must not be null, since every failure writes to it.
bool ManagerStandIn::start(QString *error)
{
    QFile certificateFile(m_options.certificatePath);
    QFile keyFile(m_options.keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1 or %2").arg(m_options.certificatePath, m_options.keyPath);
        return false;
    }
    const QSslCertificate certificate(&certificateFile, QSsl::Pem);
    // Only an RSA key in PEM is accepted.
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        *error = QStringLiteral("%1 or %2 is no PEM certificate or RSA key")
                     .arg(m_options.certificatePath, m_options.keyPath);
        return false;
    }
    m_node.useTls(certificate, key);
    // With a proxy, the node takes any free port and the proxy, also on a free port, is the
    // locker's way in.
    if (!m_node.listen(m_options.proxy ? 0 : m_options.port)) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(m_options.port);
        return false;
    }
    if (m_options.proxy) {
        m_proxy = std::make_unique<FreezableProxy>(m_node.port());
        if (!m_proxy->listen()) {
            *error = QStringLiteral("the proxy cannot listen");
            return false;
        }
    }
    // Without a salt, usersEntry leaves out both the card PIN and the AccessPin row.
    if (m_options.pinSalt.isEmpty())
        m_print(QStringLiteral("no PIN salt given: the users' PINs are left out"));
    m_print(QStringLiteral("listening on 127.0.0.1:%1 over TLS%2")
                .arg(m_node.port())
                .arg(m_proxy ? QStringLiteral(", the locker's way in through a proxy on port %1").arg(m_proxy->port())
                             : QString()));
    return true;
}

quint16 ManagerStandIn::lockerPort() const
{
    // The port the locker must connect to: the proxy's when there is one.
    return m_proxy ? m_proxy->port() : m_node.port();
}

bool ManagerStandIn::control(const QString &word)
{
    if (!m_proxy) {
        m_print(QStringLiteral("no proxy: \"%1\" ignored").arg(word));
        return false;
    }
    if (word == "freeze")
        m_proxy->freeze();
    else if (word == "stall")
        m_proxy->stall();
    else if (word == "thaw")
        m_proxy->thaw();
    else if (word == "cut")
        m_proxy->cut();
    else {
        m_print(QStringLiteral("unknown control word ignored"));
        return false;
    }
    m_print(QStringLiteral("link: %1").arg(word));
    return true;
}

void ManagerStandIn::onConnection()
{
    // A new connection clears the key, so sync-journal-id requests wait until this locker's key is
    // known again.
    m_lockerKey.clear();
    m_waitingForKey.clear();
    m_waitingForPosition.clear();
    // -2 means the position is not known yet. deliverNext and card registration wait for it.
    m_lockerPosition = -2;
    // An entry in flight on the old connection never gets its answer handled: the callback returns
    // early. Clearing m_sending lets the entry at the front be sent again, with a new id unless it
    // has a fixed one.
    m_sending = false;
    const QSslCertificate client = m_node.clientCertificate();
    m_print(QStringLiteral("connection %1 from the locker%2")
                .arg(m_node.connectionCount())
                .arg(client.isNull() ? QStringLiteral(" (no client certificate)")
                                     : QStringLiteral(" (certificate %1)")
                                           .arg(client.subjectInfo(QSslCertificate::CommonName).join(", "))));
}

void ManagerStandIn::onTransportDone()
{
    m_print(QStringLiteral("acceptance handshake done"));
    const int connection = m_node.connectionCount();
    m_node.call("ClusterNetwork.get_database_key", QJsonValue(QJsonValue::Null),
                [this, connection](const FakeManagerNode::Answer &answer) {
                    if (connection != m_node.connectionCount())
                        return;
                    m_lockerKey = answer.result().toString();
                    if (m_lockerKey.isEmpty())
                        m_lockerKey = QStringLiteral("<none>");
                    // The vector is moved out and then cleared, since a moved-from vector is only
                    // valid, not necessarily empty.
                    const std::vector<QJsonObject> waiting = std::move(m_waitingForKey);
                    m_waitingForKey.clear();
                    for (const QJsonObject &request : waiting)
                        answerSyncJournalId(request);
                });
}

void ManagerStandIn::onAppDone()
{
    m_print(QStringLiteral("locker authenticated"));
    const int connection = m_node.connectionCount();
    m_node.call("DatabaseSynchronization::get_sync_journal_id", QJsonValue(QJsonValue::Null),
                [this, connection](const FakeManagerNode::Answer &answer) {
                    if (connection != m_node.connectionCount())
                        return;
                    // On an error the position stays -2, so delivery and the waiting card
                    // registrations stay blocked until a later connection.
                    if (answer.isError() || !answer.result().isDouble()) {
                        m_print(QStringLiteral("the locker did not tell its journal position"));
                        return;
                    }
                    m_lockerPosition = qint64(answer.result().toDouble());
                    // The next id is above the locker's position and above the users entry. With
                    // the locker at 7 and kUsersEntryId above 7, the next id becomes kUsersEntryId
                    // + 1 unless m_nextEntryId is already higher.
                    m_nextEntryId = std::max({m_nextEntryId, m_lockerPosition + 1, kUsersEntryId + 1});
                    // m_usersQueued keeps a reconnect from queueing the users entry twice, because
                    // a queued entry survives reconnects. The done callback clears it either way,
                    // so a refused entry is queued again on the next connection.
                    if (m_lockerPosition < kUsersEntryId && !m_usersQueued) {
                        m_usersQueued = true;
                        // The users entry goes to the front with its fixed id, ahead of
                        // reservations and registrations that depend on it.
                        m_pending.push_front({[this](qint64 id) { return usersEntry(id); },
                                              [this](bool applied, const QJsonObject &) {
                                                  m_usersQueued = false;
                                                  if (applied)
                                                      m_print(QStringLiteral("the users are delivered"));
                                              },
                                              kUsersEntryId});
                    } else if (m_lockerPosition >= kUsersEntryId) {
                        m_print(QStringLiteral("the locker holds journal entries up to %1: the users are there")
                                    .arg(m_lockerPosition));
                    }
                    const std::vector<QJsonObject> registrations = std::move(m_waitingForPosition);
                    m_waitingForPosition.clear();
                    for (const QJsonObject &request : registrations)
                        answerCardRegistration(request);
                    // Starts the queue, which may begin with the users entry.
                    deliverNext();
                });
}

void ManagerStandIn::onLine(const FakeManagerNode::Line &line)
{
    // Only the locker's requests are checked. Answers to the fake's own calls are not.
    if (line.letter != 'S')
        return;
    static const QStringList served{"ClusterNetwork.get_database_key",
                                    "ClusterNetwork.notify_is_accepted",
                                    "Baykeeper::signal_locker_is_ready",
                                    "DatabaseSynchronization::get_sync_journal_id",
                                    "DatabaseSynchronization::sync_journal",
                                    "EventSynchronization.push_events",
                                    "OfficeManager::get_options_for_user",
                                    "OfficeManager::create_assignment_for_user",
                                    "temp::App::make_tecnical_user"};
    const QString method = line.message.value("method").toString();
    // FakeManagerNode already answers these with -32601. This only reports them, with the method
    // cut to 80 characters.
    if (!served.contains(method))
        m_print(QStringLiteral("call \"%1\" is not served here: answered as unknown").arg(method.left(80)));
}

void ManagerStandIn::answerSyncJournalId(const QJsonObject &request)
{
    if (m_lockerKey.isEmpty()) {
        m_waitingForKey.push_back(request);
        return;
    }
    const auto found = m_acknowledged.find(m_lockerKey);
    // Reports the highest entry acknowledged for this locker's key, and 0 for a key not seen
    // before, so the locker resends from there.
    const qint64 id = found == m_acknowledged.end() ? 0 : found->second;
    m_print(QStringLiteral("upstream journal: holding the locker's entries up to %1").arg(id));
    m_node.reply(request, double(id));
}

void ManagerStandIn::receiveJournalEntry(const QJsonObject &request)
{
    const QJsonObject entry = request.value("params").toObject();
    const QJsonValue idValue = entry.value("id");
    // The id must be a number, since acknowledgements are kept by number.
    if (!idValue.isDouble()) {
        m_print(QStringLiteral("upstream journal entry without an id: refused"));
        m_node.replyError(request, 1, QStringLiteral("no id"));
        return;
    }
    const qint64 id = qint64(idValue.toDouble());
    int rows = 0;
    for (const char *table : kUpstreamTables) {
        for (const QJsonValue &value : entry.value(table).toArray()) {
            m_print(QStringLiteral("journal %1: %2").arg(id).arg(describeRow(table, value.toObject())));
            ++rows;
        }
    }
    if (rows == 0)
        m_print(QStringLiteral("journal %1: no rows").arg(id));
    // Assignment changes the locker reports feed statusFor and freeDoor, for example a reservation
    // it ended.
    noteAssignments(entry);
    // The answer goes out first, but the entry is counted as acknowledged only when the locker's
    // key is known.
    m_node.reply(request, QJsonValue(QJsonValue::Null));
    if (!m_lockerKey.isEmpty()) {
        qint64 &acknowledged = m_acknowledged[m_lockerKey];
        // max keeps a replayed or older entry from lowering the position: with 12 acknowledged,
        // entry 9 leaves it at 12.
        acknowledged = std::max(acknowledged, id);
        saveStateSoon();
    }
    m_print(QStringLiteral("journal %1 acknowledged").arg(id));
}

void ManagerStandIn::receiveEvents(const QJsonObject &request)
{
    QJsonArray ids;
    QStringList told;
    for (const QJsonValue &value : request.value("params").toArray()) {
        const QJsonObject event = value.toObject();
        ids.append(event.value("Id"));
        told << describeEvent(event);
    }
    m_print(QStringLiteral("events: %1 received and acknowledged: %2").arg(ids.size()).arg(told.join(", ")));
    // Each event's Id is acknowledged in the order received, whatever the event says.
    m_node.reply(request, ids);
}

void ManagerStandIn::answerOptions(const QJsonObject &request)
{
    // A missing user id reads as 0.
    const int user = request.value("params").toObject().value("User").toObject().value("Id").toInt();
    const QString status = statusFor(user);
    m_print(QStringLiteral("options for user %1: %2").arg(user).arg(status));
    // One rule, kRule, carries the status computed by statusFor.
    m_node.reply(request, QJsonObject{{"Rules", QJsonArray{QJsonObject{{"Status", status}, {"Pk", QJsonObject{{"Id", kRule}}}}}}});
}

void ManagerStandIn::answerReservation(const QJsonObject &request)
{
    const int user = request.value("params").toObject().value("User").toObject().value("Id").toInt();
    const int door = freeDoor();
    // A refusal's message is the status itself, such as "MaxNumberOfAssignmentsReached" or
    // "NoAvailableDoors".
    if (statusFor(user) != "Available" || door == 0) {
        m_print(QStringLiteral("reservation for user %1 refused: %2").arg(user).arg(statusFor(user)));
        m_node.replyError(request, 1, statusFor(user));
        return;
    }
    m_print(QStringLiteral("reservation for user %1: door %2").arg(user).arg(door));
    // Holds the door at once, so that a second request does not get it too.
    const int placeholder = -door;
    // Negative keys cannot collide with the positive row ids used here, such as 1001 or 2000 plus
    // an entry id. The placeholder counts in statusFor and freeDoor until the entry is answered.
    m_assignments[placeholder] = {"DynamicDoorAssignment", user, door, true};
    const int connection = m_node.connectionCount();
    // Shared, so the done callback sees the record id that build chose at delivery time: entry 57
    // gives record 2057.
    auto recordId = std::make_shared<int>(0);
    m_pending.push_back(
        {[user, door, recordId](qint64 id) {
             *recordId = int(kReservationIdBase + id);
             return QJsonObject{{"id", double(id)},
                                {"DynamicDoorAssignment", QJsonArray{assignmentRecord(*recordId, door, user, true)}}};
         },
         [this, request, connection, placeholder, recordId](bool applied, const QJsonObject &) {
             // By now a successful delivery has stored the real record through noteAssignments, so
             // the door stays taken after the placeholder goes.
             m_assignments.erase(placeholder);
             // An entry delivered on a later connection applies, but the request came on the old
             // one and is not answered.
             if (connection != m_node.connectionCount())
                 return;
             if (applied)
                 m_node.reply(request, QJsonObject{{"assignment", QJsonObject{{"Id", *recordId}}}});
             else
                 m_node.replyError(request, 1, QStringLiteral("the assignment could not be delivered"));
         },
         0});
    deliverNext();
}

void ManagerStandIn::answerCardRegistration(const QJsonObject &request)
{
    // The control panel's card registration: the card becomes a maintenance
    // card, of a new user unless the card is known, delivered through the
    // journal before the answer, so that the card works once the screen says
    // it succeeded.
    if (m_lockerPosition < -1) {
        // A new user is numbered from the locker's journal position.
        m_waitingForPosition.push_back(request);
        // The request is answered again from onAppDone once the position arrives.
        return;
    }
    const QJsonValue params = request.value("params");
    const QString number = params.toString();
    // The number must be 1 to 20 decimal digits, and the parameter must be a string.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    if (!params.isString() || !digits.match(number).hasMatch()) {
        m_print(QStringLiteral("card registration refused: no card number given"));
        m_node.replyError(request, 1, QStringLiteral("not a card number"));
        return;
    }
    const QString card = CardMask::number(number);
    const std::optional<CardHolder> found = holderOf(number);
    // holderOf returns nullopt only when the locker's database could not be opened or queried.
    if (!found) {
        // A second row of the same number would make the card ambiguous.
        m_print(QStringLiteral("card registration of %1 refused: the locker's cards cannot be read").arg(card));
        m_node.replyError(request, 1, QStringLiteral("the card could not be checked"));
        return;
    }
    const CardHolder holder = *found;
    if (holder.maintenance) {
        m_print(QStringLiteral("card registration: %1 is a maintenance card already (user %2)").arg(card).arg(holder.user));
        // A card that is already a maintenance card is answered at once with its user, without a
        // journal entry.
        m_node.reply(request, QJsonObject{{"UserId", holder.user}});
        return;
    }
    // Decided here, once: the entry may be built again (a new id after a
    // drop) and must carry the same rows each time.
    const bool newCard = holder.user == 0;
    int user = holder.user;
    if (newCard) {
        // m_givenUsers keeps the number of a new user per card, so a repeated registration of the
        // same card gets the same user.
        const auto given = m_givenUsers.find(number);
        if (given != m_givenUsers.end()) {
            user = given->second;
        } else {
            // New users are numbered above kRegisteredIdBase plus the next entry id, and stay
            // increasing through m_nextRegisteredUser.
            const qint64 next = std::max(m_nextRegisteredUser, kRegisteredIdBase + m_nextEntryId);
            user = int(next);
            m_nextRegisteredUser = next + 1;
            m_givenUsers[number] = user;
        }
    }
    m_print(newCard ? QStringLiteral("card registration: %1, a new maintenance card").arg(card)
                    : QStringLiteral("card registration: %1 of user %2 becomes a maintenance card").arg(card).arg(user));
    const int connection = m_node.connectionCount();
    // The time is fixed once, so an entry built again after a drop carries the same CreatedAt and
    // UpdatedAt.
    const QString stamp = now();
    m_pending.push_back(
        {[number, user, newCard, stamp](qint64 id) {
             QJsonObject entry{{"id", double(id)},
                               {"MaintenanceProfile", QJsonArray{QJsonObject{{"Id", kProfile}}}},
                               {"MaintenanceProfileUser",
                                QJsonArray{QJsonObject{{"ProfileId", kProfile}, {"UserId", user}}}}};
             if (newCard) {
                 // The new card's row id is its user's id.
                 entry.insert("AccessCard", QJsonArray{QJsonObject{{"Id", user},
                                                                   {"UserId", user},
                                                                   {"Number", number},
                                                                   {"CreatedAt", stamp},
                                                                   {"UpdatedAt", stamp}}});
             }
             return entry;
         },
         [this, request, connection, card, user](bool applied, const QJsonObject &entry) {
             if (applied) {
                 // What the locker applied, not what was meant.
                 for (const QJsonValue &value : entry.value("AccessCard").toArray()) {
                     const QJsonObject row = value.toObject();
                     // Keeps the in-memory holders in line for holderOf when no locker database is
                     // given.
                     m_cardUsers[row.value("Number").toString()] = row.value("UserId").toInt();
                 }
                 for (const QJsonValue &value : entry.value("MaintenanceProfileUser").toArray())
                     m_maintenanceUsers.insert(value.toObject().value("UserId").toInt());
                 m_print(QStringLiteral("card registration: %1 is a maintenance card of user %2").arg(card).arg(user));
             } else {
                 // The locker holds the card for a user of its own, most likely.
                 m_print(QStringLiteral("card registration of %1 failed: the locker refused the entry").arg(card));
             }
             // Unlike the bookkeeping above, the answer needs the connection the request came on.
             if (connection != m_node.connectionCount())
                 return;
             if (applied)
                 m_node.reply(request, QJsonObject{{"UserId", user}});
             else
                 m_node.replyError(request, 1, QStringLiteral("the card could not be registered on the locker"));
         },
         0});
    deliverNext();
}

std::optional<ManagerStandIn::CardHolder> ManagerStandIn::holderOf(const QString &number) const
{
    CardHolder holder;
    // Without a database path, a card unknown to m_cardUsers gives user 0, which marks it as new.
    if (m_options.lockerDatabasePath.isEmpty()) {
        const auto known = m_cardUsers.find(number);
        if (known != m_cardUsers.end()) {
            holder.user = known->second;
            holder.maintenance = m_maintenanceUsers.count(known->second) > 0;
        }
        return holder;
    }
    // The locker's own rows alone decide: they are what its logins find,
    // whatever this node believes it delivered.
    const QString name = QStringLiteral("standin-locker-%1").arg(quintptr(this));
    bool read = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_options.lockerDatabasePath);
        // Read-only, and waits up to 1000 ms while the locker holds a write lock.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral(
                "SELECT a.UserId, EXISTS (SELECT 1 FROM MaintenanceProfileUser m WHERE m.UserId = a.UserId) "
                "FROM AccessCard c JOIN Access a ON a.Id = c.RefAccessId WHERE c.Number = :number ORDER BY a.Id"));
            query.bindValue(QStringLiteral(":number"), number);
            if (query.exec()) {
                // A query that runs but finds no row still counts as read and gives user 0.
                read = true;
                if (query.next())
                    holder = CardHolder{query.value(0).toInt(), query.value(1).toBool()};
            } else {
                m_print(QStringLiteral("cannot read the locker's cards: %1").arg(query.lastError().text().left(200)));
            }
        } else {
            m_print(QStringLiteral("cannot open the locker's database %1: %2")
                        .arg(m_options.lockerDatabasePath, db.lastError().text().left(200)));
        }
    }
    // The block above has already destroyed the database handle and the query, as removeDatabase
    // requires.
    QSqlDatabase::removeDatabase(name);
    if (!read)
        return std::nullopt;
    return holder;
}

QJsonObject ManagerStandIn::usersEntry(qint64 id) const
{
    // One stamp serves every row of the entry.
    const QString stamp = now();
    QJsonArray cards;
    for (const CardUser &card : kCards) {
        QJsonObject record{{"Id", card.accessId},
                           {"UserId", card.user},
                           {"Number", card.number},
                           {"CreatedAt", stamp},
                           {"UpdatedAt", stamp}};
        // A card with a PIN gets its hash only when a salt is given. Without one, the card works
        // alone.
        if (card.pin && !m_options.pinSalt.isEmpty())
            record.insert("Pin", UserAccounts::hashPin(card.pin, m_options.pinSalt));
        cards.append(record);
    }
    QJsonObject entry{{"id", double(id)},
                      {"AccessCard", cards},
                      {"MaintenanceProfile", QJsonArray{QJsonObject{{"Id", kProfile}}}},
                      {"MaintenanceProfileUser",
                       QJsonArray{QJsonObject{{"ProfileId", kProfile}, {"UserId", kAdministrator}}}},
                      {"PermanentDoorAssignment",
                       QJsonArray{assignmentRecord(kPermanentId, kPermanentDoor, kCards[0].user, false)}},
                      {"DynamicDoorAssignment", QJsonArray{assignmentRecord(kDynamicId, kDynamicDoor, kPinUser, true)}}};
    if (!m_options.pinSalt.isEmpty()) {
        entry.insert("AccessPin", QJsonArray{QJsonObject{{"Id", kPinAccessId},
                                                         {"UserId", kPinUser},
                                                         {"Value", UserAccounts::hashPin(kPin, m_options.pinSalt)},
                                                         {"CreatedAt", stamp},
                                                         {"UpdatedAt", stamp}}});
    }
    return entry;
}

void ManagerStandIn::deliverNext()
{
    // Only one entry is in flight at a time, and nothing is sent before the locker's position is
    // known and the app handshake is done on this connection.
    if (m_sending || m_pending.empty() || m_lockerPosition < -1 || !m_node.appHandshakeDone())
        return;
    // A fixed id, as for the users entry, is reused. Any other entry takes a fresh id on each
    // attempt.
    const qint64 id = m_pending.front().fixedId ? m_pending.front().fixedId : m_nextEntryId++;
    // The entry is built anew on each attempt, from the id chosen just above.
    const QJsonObject entry = m_pending.front().build(id);
    m_sending = true;
    m_print(QStringLiteral("delivering journal entry %1: %2").arg(id).arg(describeDelivery(entry)));
    const int connection = m_node.connectionCount();
    m_node.call("DatabaseSynchronization::sync_journal", entry,
                [this, connection, id, entry](const FakeManagerNode::Answer &answer) {
                    // An answer from an old connection changes nothing. onConnection has already
                    // cleared m_sending.
                    if (connection != m_node.connectionCount())
                        return;
                    m_sending = false;
                    // The front is popped on error too, so a refused entry is not sent again.
                    Pending pending = std::move(m_pending.front());
                    m_pending.pop_front();
                    if (answer.isError()) {
                        m_print(QStringLiteral("the locker refused journal entry %1: %2 %3")
                                    .arg(id)
                                    .arg(answer.errorCode())
                                    .arg(answer.errorMessage().left(200)));
                    } else {
                        // A success moves the known position up to this entry, and the rows sent
                        // are noted as the locker's.
                        m_lockerPosition = std::max(m_lockerPosition, id);
                        noteAssignments(entry);
                        // A non-empty result lists the values the locker kept over those sent.
                        const QJsonObject localWins = answer.result().toObject();
                        m_print(QStringLiteral("journal entry %1 applied by the locker%2")
                                    .arg(id)
                                    .arg(localWins.isEmpty() ? QString()
                                                        : QStringLiteral(", keeping its own values of ")
                                                              + QString::fromUtf8(QJsonDocument(localWins).toJson(
                                                                  QJsonDocument::Compact))));
                    }
                    if (pending.done)
                        pending.done(!answer.isError(), entry);
                    // Moves on to the next queued entry.
                    deliverNext();
                });
}

void ManagerStandIn::noteAssignments(const QJsonObject &entry)
{
    for (const char *table : {"DynamicDoorAssignment", "PermanentDoorAssignment"}) {
        for (const QJsonValue &value : entry.value(table).toArray())
            noteAssignment(table, value.toObject());
    }
}

void ManagerStandIn::noteAssignment(const QString &table, const QJsonObject &row)
{
    const int id = row.value("Id").toInt();
    // A row marked "_deleted" removes the assignment whatever else it carries.
    if (row.contains("_deleted")) {
        m_assignments.erase(id);
        return;
    }
    Assignment &assignment = m_assignments[id];
    assignment.table = table;
    // A partial row keeps the user and door already known for this id.
    if (row.contains("UserId"))
        assignment.user = row.value("UserId").toInt();
    if (row.contains("DoorId"))
        assignment.door = row.value("DoorId").toInt();
    // A row without IsDeleted or Expired counts as live.
    assignment.live = !row.value("IsDeleted").toBool() && !row.value("Expired").toBool();
}

QString ManagerStandIn::statusFor(int user) const
{
    // A user with any live assignment, permanent ones and reservation placeholders included, is
    // refused another.
    for (const auto &[id, assignment] : m_assignments) {
        if (assignment.live && assignment.user == user)
            return QStringLiteral("MaxNumberOfAssignmentsReached");
    }
    return freeDoor() ? QStringLiteral("Available") : QStringLiteral("NoAvailableDoors");
}

int ManagerStandIn::freeDoor() const
{
    // Doors are tried in the order of reservationDoors. The result is 0 when all are held by live
    // assignments or the list is empty.
    for (const int door : m_options.reservationDoors) {
        const bool taken = std::any_of(m_assignments.begin(), m_assignments.end(), [door](const auto &item) {
            return item.second.live && item.second.door == door;
        });
        if (!taken)
            return door;
    }
    return 0;
}

QString ManagerStandIn::describeRow(const QString &table, const QJsonObject &row)
{
    // Rows are remembered per table and Id, so a later row for the same id is shown as a change.
    const QString key = table + '/' + rowId(row);
    if (row.contains("_deleted")) {
        m_rows.erase(key);
        return QStringLiteral("%1 %2 deleted").arg(table, rowId(row));
    }
    const auto previous = m_rows.find(key);
    QString text;
    if (table == "DoorAccessLog") {
        text = describeAccess(row);
        if (previous != m_rows.end())
            text += QStringLiteral(" (again)");
    } else {
        QStringList changes;
        for (auto it = row.begin(); it != row.end(); ++it) {
            // Ids and time stamps are left out: a row that changed only in those reads "only its
            // time".
            if (it.key() == "Id" || it.key() == "UpdatedAt" || it.key() == "CreatedAt")
                continue;
            if (previous == m_rows.end()) {
                changes << QStringLiteral("%1=%2").arg(it.key(), valueText(it.value()));
            } else if (previous->second.value(it.key()) != it.value()) {
                changes << QStringLiteral("%1 %2 -> %3")
                               .arg(it.key(), valueText(previous->second.value(it.key())), valueText(it.value()));
            }
        }
        if (previous == m_rows.end())
            text = QStringLiteral("%1 %2: %3").arg(table, rowId(row), changes.join(' '));
        else
            text = QStringLiteral("%1 %2 changed: %3")
                       .arg(table, rowId(row), changes.isEmpty() ? QStringLiteral("only its time") : changes.join(", "));
    }
    // The full row is stored, so the next change of this row is compared against it.
    m_rows[key] = row;
    return text;
}

QString ManagerStandIn::describeAccess(const QJsonObject &row)
{
    // The row holds whether the opening was asked for and whether the door
    // was open after the change: a closing reads "not requested, did not
    // open" like a failed opening, told apart by the door's previous row.
    const int id = row.value("Id").toInt();
    const int door = row.value("DoorId").toInt();
    const bool requested = row.value("WasRequested").toBool();
    const bool open = row.value("DidOpen").toBool();
    std::map<int, bool> &after = m_doorOpenAfter[door];
    // lower_bound finds the first row with this id or a later one. The row before it gives the
    // door's state before this change: with row 5 open, a later row 6 "not requested, did not
    // open" reads "closed".
    const auto before = after.lower_bound(id);
    // No earlier row for the door means its previous state is unknown.
    const bool known = before != after.begin();
    const bool wasOpen = known && std::prev(before)->second;
    after[id] = open;
    // A few rows per door are enough to know the previous one.
    while (after.size() > 8)
        after.erase(after.begin());

    QString what;
    // Without a known earlier row, an unrequested non-opening reads as a closing and a requested
    // one as a failure.
    if (open)
        what = requested ? QStringLiteral("opened on request") : QStringLiteral("opened without a request");
    else if (wasOpen || (!known && !requested))
        what = QStringLiteral("closed");
    else
        what = requested ? QStringLiteral("did not open on request") : QStringLiteral("did not open");

    // A null or missing assignment reads "no assignment".
    const QJsonValue assignment = row.value("DoorAssignmentId");
    return QStringLiteral("access log %1: door %2 %3, %4, at %5")
        .arg(rowId(row), valueText(row.value("DoorId")), what,
             assignment.isNull() || assignment.isUndefined() ? QStringLiteral("no assignment")
                                                              : QStringLiteral("assignment %1").arg(valueText(assignment)),
             valueText(row.value("When")));
}

void ManagerStandIn::loadState()
{
    if (m_options.statePath.isEmpty())
        return;
    QFile file(m_options.statePath);
    // A missing or unreadable file leaves nothing acknowledged, so every locker key starts at 0.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Text that is not a JSON object gives an empty object and loads nothing.
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = state.begin(); it != state.end(); ++it) {
        // Only numeric values are taken. Any other value under a key is skipped.
        if (it.value().isDouble())
            m_acknowledged[it.key()] = qint64(it.value().toDouble());
    }
}

void ManagerStandIn::saveStateSoon()
{
    // A write, with its disk sync, per acknowledged entry would be most of
    // the time of a backlog's push.
    if (!m_options.statePath.isEmpty() && !m_saveTimer.isActive())
        m_saveTimer.start();
}

void ManagerStandIn::saveState() const
{
    if (m_options.statePath.isEmpty())
        return;
    QJsonObject state;
    // Every locker key is written, not only the current one.
    for (const auto &[key, id] : m_acknowledged)
        state.insert(key, double(id));
    // QSaveFile writes to a temporary file and replaces the old one only on commit, so a failed
    // write leaves the old state in place.
    QSaveFile file(m_options.statePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson()) < 0 || !file.commit())
        m_print(QStringLiteral("cannot write %1").arg(m_options.statePath));
}
