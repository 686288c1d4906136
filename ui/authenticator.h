#pragma once

#include "ui/attemptslimiter.h"
#include "ui/officeuser.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class DoorManager;

namespace VT {
namespace HardwareInterface {
class BoardController;
}
} // namespace VT

namespace UserAccounts {
class LockerComponent;
}

namespace ClusterNetwork {
class Manager;
struct CallResult;
} // namespace ClusterNetwork

// Logs users in by card or PIN for the touch screen (context property
// "authenticator"): relays every card the interface board reads, resolves a
// card number or a PIN to an Office::User, limits failed PIN attempts for
// the whole terminal, holds the current user until the screens log it out,
// and asks the manager node to register a card as a maintenance card.
//
// A card user whose card row carries a PIN stays current while the PIN page
// asks for it; the PIN typed there is checked against that card's PIN and
// counts against the same limit. Until that PIN is accepted, `blocked` and
// `remainingTime` show a running block to him as to anybody at the keypad.
//
// Card numbers are logged by their last four digits only; PINs and their
// hashes never.
class Authenticator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool blocked READ isBlocked NOTIFY blockedChanged)
    Q_PROPERTY(int remainingTime READ remainingTime NOTIFY remainingTimeChanged)

public:
    using Limiter = AttemptsLimiter<QString>;

    static constexpr int kDefaultPinTries = 3;
    static constexpr int kDefaultPinBlockSeconds = 30;
    // What the settings may ask for. More tries than this per block make a
    // short PIN a matter of days to guess; a block under 5 s slows nobody,
    // one over the hour that grown blocks stop at locks every PIN user out
    // for longer than growth ever would (and catches milliseconds typed for
    // seconds).
    static constexpr int kMinPinTries = 1;
    static constexpr int kMaxPinTries = 10;
    static constexpr int kMinPinBlockSeconds = 5;
    static constexpr int kMaxPinBlockSeconds = Limiter::kMaxGrownBlockSeconds;

    Authenticator(VT::HardwareInterface::BoardController &board, DoorManager &doorManager,
                  UserAccounts::LockerComponent &userAccounts, ClusterNetwork::Manager &cluster,
                  QObject *parent = nullptr);
    ~Authenticator() override;

    // Null while nobody is logged in; valid until logout().
    Office::User *currentUser() const { return mCurrentUser.get(); }

    bool isBlocked();
    int remainingTime();

    // "Authenticator.pin.n_tries" and "Authenticator.pin.timeout", read on
    // every call. A value that is not a whole number within the bounds above
    // is logged and the default used: a typo must not switch the limit off.
    static int pinMaxTries();
    static int pinBlockSeconds();

    // The limiter's clock (tests move it).
    void setClock(Limiter::Clock clock) { mLimiter.setClock(std::move(clock)); }
    const Limiter::Entry &limiterEntry() { return mLimiter.entry(QString()); }

signals:
    void cardNumberPresented(qlonglong number);
    void authenticated(Office::User *currentUser);
    void unknownRFIDCard();
    void failure();
    void blockedChanged();
    void remainingTimeChanged();
    void cardRegistrationFailed(QString number);
    void cardRegistrationSucceed(QString number);
    // The presented card as exact decimal text: a number in a script loses
    // digits beyond 2^53.
    void cardTextPresented(QString number);

public slots:
    void authenticateRFID(qlonglong number);
    // The same from the exact decimal text.
    void authenticateRFID(const QString &number);
    void authenticate(QString pin);
    void logout();
    void makeMaintenanceUser(QString cardNumber);

protected slots:
    void onIncomingRFIDCard(qlonglong number);

private:
    // Nobody is logged in, or the card user still owes his PIN.
    bool pinAsked() const;
    void cardLogin(qlonglong number);
    void pinLogin(const QString &pin);
    void cardPinCheck(const QString &pin);
    // Counts a failed PIN and emits what follows from it.
    void countFailure();
    bool emitIfBlocked();
    void onMaintenanceUserResult(const QString &cardNumber, const ClusterNetwork::CallResult &result);

    VT::HardwareInterface::BoardController &mBoard;
    DoorManager &mDoorManager;
    // The only strong owner of the user.
    std::shared_ptr<Office::User> mCurrentUser;
    // The current user came by a card whose PIN has not been accepted yet.
    bool mCardPinAwaited = false;
    // Users logged out, kept until control is back in the event loop.
    std::vector<std::shared_ptr<Office::User>> mLeaving;
    Limiter mLimiter;
    ClusterNetwork::Manager &mCluster;
};
