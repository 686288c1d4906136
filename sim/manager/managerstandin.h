#pragma once

#include "sim/manager/fakemanagernode.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class FreezableProxy;

// A manager node for the run command and the soak, built on the fake manager
// node: both handshakes on every connection, the users of its own delivered
// through the downstream journal, the office calls and the maintenance-card
// registration answered, and whatever the locker pushes acknowledged and
// told, one readable line per thing (what happened to a door, not its
// columns). Nothing secret is told: no PIN, hash or salt, cards by their last
// four digits.
class ManagerStandIn : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString certificatePath; // PEM, the certificate the locker pins
        QString keyPath;         // PEM RSA key of that certificate
        quint16 port = 0;        // 0: a free one
        // The locker's "UserAccounts::pin_salt"; empty: no PIN is delivered.
        QString pinSalt;
        // Where the last acknowledged upstream entry is kept between runs,
        // per locker database; empty: kept in memory only.
        QString statePath;
        // How long an acknowledgement may wait to be written there: one
        // write (and disk sync) covers those that come meanwhile, and the
        // rest is written when the stand-in ends.
        std::chrono::milliseconds stateSaveDelay{1000};
        // The locker's database file, read (never written) for the cards it
        // holds: a card registered as a maintenance card keeps its user, and
        // only a card the locker holds is one already. Empty: the cards of
        // the stand-in's entries the locker applied are known instead.
        QString lockerDatabasePath;
        // The doors new reservations are made on.
        std::vector<int> reservationDoors{13, 14, 15, 16, 17, 18, 19, 20};
        // A freezable proxy in front of the node, for dropping the link.
        bool proxy = false;
    };

    ManagerStandIn(Options options, std::function<void(const QString &)> print, QObject *parent = nullptr);
    ~ManagerStandIn() override;

    // Reads the certificate pair and listens; false with `error` set.
    bool start(QString *error);
    // The port the locker is to use (the proxy's when there is one).
    quint16 lockerPort() const;

    // Link drops, through the proxy: "freeze", "stall", "thaw" or "cut".
    bool control(const QString &word);

    FakeManagerNode &node() { return m_node; }

    // The first entry's id; its users' row ids start at 1000.
    static constexpr qint64 kUsersEntryId = 1;
    // A card registered as a maintenance card gets a user and a row id of
    // its own, given when the registration comes: at least this plus the
    // next journal entry's id, and above every one given before. Never one
    // in use, also across runs: entry ids only grow, and the entry that
    // delivers a user has an id at least as high as the one it came from.
    static constexpr int kRegisteredIdBase = 3000;

private:
    struct Pending
    {
        std::function<QJsonObject(qint64 id)> build;
        std::function<void(bool applied, const QJsonObject &entry)> done;
        qint64 fixedId = 0; // 0: the next free id
    };
    struct Assignment
    {
        QString table;
        int user = 0;
        int door = 0;
        bool live = true;
    };

    void onConnection();
    void onTransportDone();
    void onAppDone();
    void onLine(const FakeManagerNode::Line &line);

    void answerSyncJournalId(const QJsonObject &request);
    void receiveJournalEntry(const QJsonObject &request);
    void receiveEvents(const QJsonObject &request);
    void answerOptions(const QJsonObject &request);
    void answerReservation(const QJsonObject &request);
    void answerCardRegistration(const QJsonObject &request);
    struct CardHolder
    {
        int user = 0; // 0: nobody holds the card
        bool maintenance = false;
    };
    // Who holds the card; none when the locker's database cannot be read.
    std::optional<CardHolder> holderOf(const QString &number) const;

    QJsonObject usersEntry(qint64 id) const;
    void deliverNext();
    void noteAssignments(const QJsonObject &entry);
    void noteAssignment(const QString &table, const QJsonObject &row);
    QString statusFor(int user) const;
    int freeDoor() const;

    QString describeRow(const QString &table, const QJsonObject &row);
    QString describeAccess(const QJsonObject &row);
    void loadState();
    void saveState() const;
    void saveStateSoon();

    Options m_options;
    std::function<void(const QString &)> m_print;
    FakeManagerNode m_node;
    std::unique_ptr<FreezableProxy> m_proxy;
    QTimer m_saveTimer;

    QString m_lockerKey;                        // the locker's database key, this connection
    std::vector<QJsonObject> m_waitingForKey;   // get_sync_journal_id requests meanwhile
    std::vector<QJsonObject> m_waitingForPosition; // card registrations before the locker's position
    std::map<QString, qint64> m_acknowledged;   // per locker database key
    qint64 m_lockerPosition = -2;               // the locker's downstream position; -2 unknown
    qint64 m_nextEntryId = 0;
    std::deque<Pending> m_pending;
    bool m_sending = false;
    bool m_usersQueued = false;
    std::map<int, Assignment> m_assignments;    // by row id
    std::map<QString, QJsonObject> m_rows;      // "Table/Id" -> as last received
    // Card number -> its user, and the maintenance users: the stand-in's
    // own, and those of the registrations the locker applied.
    std::map<QString, int> m_cardUsers;
    std::set<int> m_maintenanceUsers;
    // Card number -> the user a registration gave it: a retry while the
    // first one's entry is on its way gets the same user, never a second
    // row of the card.
    std::map<QString, int> m_givenUsers;
    qint64 m_nextRegisteredUser = kRegisteredIdBase;
    // Per door, whether it was open after each of its latest access-log rows
    // (by row id): a row that reads "did not open" after one that opened is
    // the door closing.
    std::map<int, std::map<int, bool>> m_doorOpenAfter;
};
