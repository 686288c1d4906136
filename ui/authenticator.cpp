#include "ui/authenticator.h"

#include "base/cardmask.h"
#include "cluster/clusternetwork.h"
#include "cluster/useraccounts.h"
#include "db/core/settings.h"
#include "db/models/access.h"
#include "hardware/devices/boardcontroller.h"
#include "ui/doormanager.h"
#include "ui/qmlentrypoint.h"

#include <QDebug>
#include <QJsonValue>
#include <QPointer>
#include <QQmlEngine>

#include <exception>
#include <string>

namespace {

const QString kTerminalKey; // one counter for the whole terminal

// A whole-number setting from `min` to `max`; anything else is logged and
// replaced by the default.
int boundedSetting(const char *key, int fallback, int min, int max)
{
    const QString name = QString::fromLatin1(key);
    const QString text = DB::Settings::getValue(name, QString::number(fallback));
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (ok && value >= min && value <= max)
        return value;
    const QString expected = QStringLiteral("expects a whole number from %1 to %2").arg(min).arg(max);
    qCritical().noquote() << "[Authenticator] invalid setting" << ('"' + name + '"')
                          << '(' + expected + (ok ? QStringLiteral(", not %1").arg(value) : QString())
                                 + "), using default"
                          << fallback;
    return fallback;
}

// Equal texts, in a time that depends only on their lengths.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    const int length = std::max(a.size(), b.size());
    unsigned difference = unsigned(a.size() ^ b.size());
    for (int i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a.at(i)) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b.at(i)) : 0;
        difference |= unsigned(x ^ y);
    }
    return difference == 0;
}

// Stored PINs that a bcrypt routine wrote start "$2".
bool isBcryptText(const QString &stored)
{
    return stored.startsWith(QLatin1String("$2"));
}

// More than one live row with the found row's number.
bool cardIsAmbiguous(const DB::AccessCard &card)
{
    int rows = 0;
    auto result = DB::AccessCard::getAllViaIndexNumber(card.getNumber());
    while (rows < 2 && result.next())
        ++rows;
    return rows > 1;
}

bool pinIsAmbiguous(const DB::AccessPin &pin)
{
    int rows = 0;
    auto result = DB::AccessPin::getAllViaIndexValue(pin.getValue());
    while (rows < 2 && result.next())
        ++rows;
    return rows > 1;
}

void logAmbiguous()
{
    qCritical() << "[Authenticator] ambiguous credential, login refused";
}

} // namespace

Authenticator::Authenticator(VT::HardwareInterface::BoardController &board, DoorManager &doorManager,
                             UserAccounts::LockerComponent &, ClusterNetwork::Manager &cluster, QObject *parent)
    : QObject(parent)
    , mBoard(board)
    , mDoorManager(doorManager)
    , mLimiter(&Authenticator::pinMaxTries, &Authenticator::pinBlockSeconds)
    , mCluster(cluster)
{
    connect(&mBoard, &VT::HardwareInterface::BoardController::incomingRFIDCard, this,
            &Authenticator::onIncomingRFIDCard, Qt::DirectConnection);
}

Authenticator::~Authenticator() = default;

int Authenticator::pinMaxTries()
{
    return boundedSetting("Authenticator.pin.n_tries", kDefaultPinTries, kMinPinTries, kMaxPinTries);
}

int Authenticator::pinBlockSeconds()
{
    return boundedSetting("Authenticator.pin.timeout", kDefaultPinBlockSeconds, kMinPinBlockSeconds,
                          kMaxPinBlockSeconds);
}

void Authenticator::onIncomingRFIDCard(qlonglong number)
{
    emit cardNumberPresented(number);
    emit cardTextPresented(QString::number(number));
}

bool Authenticator::pinAsked() const
{
    return !mCurrentUser || mCardPinAwaited;
}

bool Authenticator::isBlocked()
{
    return guardedQmlRead(false, [this] { return pinAsked() && mLimiter.isBlocked(kTerminalKey); });
}

int Authenticator::remainingTime()
{
    return guardedQmlRead(0, [this] { return pinAsked() ? mLimiter.remainingSeconds(kTerminalKey) : 0; });
}

void Authenticator::authenticateRFID(qlonglong number)
{
    guardedQmlCall([this, number] { cardLogin(number); });
}

void Authenticator::authenticateRFID(const QString &number)
{
    guardedQmlCall([this, &number] {
        bool ok = false;
        const qlonglong value = number.trimmed().toLongLong(&ok, 10);
        if (!ok) {
            if (mCurrentUser)
                return;
            qCritical() << "[Authenticator] card number is not a decimal number, refused";
            emit unknownRFIDCard();
            return;
        }
        cardLogin(value);
    });
}

void Authenticator::cardLogin(qlonglong number)
{
    if (mCurrentUser)
        return;

    const QString text = QString::number(number);
    std::unique_ptr<DB::AccessCard> card = UserAccounts::authenticateByAccessCard(text.toStdString());
    const QString masked = CardMask::number(number);
    if (!card) {
        qCritical().noquote() << "[Authenticator] '" << masked << "' is not registered to a user";
        emit unknownRFIDCard();
        return;
    }
    if (cardIsAmbiguous(*card)) {
        logAmbiguous();
        emit unknownRFIDCard();
        return;
    }
    qCritical().noquote() << "[Authenticator] '" << masked << "' RFID card accepted";
    mCurrentUser = std::make_shared<Office::User>(std::move(card), mDoorManager);
    mCardPinAwaited = mCurrentUser->requiresPIN();
    // Owned here, never by the script engine that receives it.
    QQmlEngine::setObjectOwnership(mCurrentUser.get(), QQmlEngine::CppOwnership);
    emit authenticated(mCurrentUser.get());
}

void Authenticator::authenticate(QString pin)
{
    guardedQmlCall([this, &pin] { mCurrentUser ? cardPinCheck(pin) : pinLogin(pin); }, [this] { emit failure(); });
}

bool Authenticator::emitIfBlocked()
{
    if (!mLimiter.isBlocked(kTerminalKey))
        return false;
    qCritical() << "[Authenticator] PIN not checked: login is blocked for" << mLimiter.remainingSeconds(kTerminalKey)
                << "more seconds";
    emit failure();
    emit blockedChanged();
    emit remainingTimeChanged();
    return true;
}

void Authenticator::countFailure()
{
    if (mLimiter.fail(kTerminalKey)) {
        qCritical() << "[Authenticator] too many failed PINs: login is blocked for"
                    << mLimiter.remainingSeconds(kTerminalKey) << "seconds";
        emit blockedChanged();
        emit remainingTimeChanged();
    }
    emit failure();
}

void Authenticator::pinLogin(const QString &pin)
{
    if (emitIfBlocked())
        return;

    std::unique_ptr<DB::AccessPin> row = UserAccounts::authenticateByAccessPin(pin.toUtf8().toStdString());
    if (!row) {
        qCritical() << "[Authenticator] PIN failed: is not registered to a user";
        countFailure();
        return;
    }
    // One shared salt: two users with one PIN have one hash, and neither
    // may log in as the other.
    if (pinIsAmbiguous(*row)) {
        logAmbiguous();
        countFailure();
        return;
    }
    qCritical() << "[Authenticator] PIN accepted";
    mLimiter.succeed(kTerminalKey);
    mCurrentUser = std::make_shared<Office::User>(std::move(row), mDoorManager);
    QQmlEngine::setObjectOwnership(mCurrentUser.get(), QQmlEngine::CppOwnership);
    emit authenticated(mCurrentUser.get());
}

void Authenticator::cardPinCheck(const QString &pin)
{
    if (emitIfBlocked())
        return;

    // Only the card user whose card carries a PIN is asked for one; the PIN
    // never switches to another user.
    const DB::AccessCard *card = mCurrentUser->card();
    if (!card || !mCurrentUser->requiresPIN()) {
        emit failure();
        return;
    }

    const QString stored = card->getPin();
    bool match = false;
    if (isBcryptText(stored)) {
        const QString hash = UserAccounts::hashPin(pin.toUtf8().toStdString());
        match = !hash.isNull() && constantTimeEquals(hash.toUtf8(), stored.toUtf8());
    } else {
        // The manager node hands the card's PIN over as it holds it.
        qWarning() << "[Authenticator] the card's PIN is stored unhashed";
        match = constantTimeEquals(pin.toUtf8(), stored.toUtf8());
    }

    if (!match) {
        qCritical() << "[Authenticator] PIN failed: does not match the card";
        countFailure();
        return;
    }
    qCritical() << "[Authenticator] PIN accepted";
    mLimiter.succeed(kTerminalKey);
    mCardPinAwaited = false;
    emit authenticated(mCurrentUser.get());
}

void Authenticator::logout()
{
    if (!mCurrentUser)
        return;
    // Replies still on their way are dropped and the reservations leave
    // their doors now; the object goes once control is back in the event
    // loop. The screens log out from handlers of the user's and its
    // reservations' own signals, and the script engine aborts when a sender
    // is deleted under its handler.
    mCurrentUser->endSession();
    mCardPinAwaited = false;
    mLeaving.push_back(std::move(mCurrentUser));
    QMetaObject::invokeMethod(this, [this] { mLeaving.clear(); }, Qt::QueuedConnection);
}

void Authenticator::makeMaintenanceUser(QString cardNumber)
{
    QPointer<Authenticator> self(this);
    // A failure, also of a call that cannot be made, comes as the result.
    guardedQmlCall([&] {
        ClusterNetwork::call_method(QStringLiteral("temp::App::make_tecnical_user"), QJsonValue(cardNumber),
                                    [self, cardNumber](ClusterNetwork::CallResult result) {
                                        if (self)
                                            self->onMaintenanceUserResult(cardNumber, result);
                                    });
    });
}

void Authenticator::onMaintenanceUserResult(const QString &cardNumber, const ClusterNetwork::CallResult &result)
{
    if (result.error) {
        // The answer's text may repeat the card number: not logged.
        qCritical() << "[Authenticator] maintenance card registration failed";
        emit cardRegistrationFailed(cardNumber);
        return;
    }
    emit cardRegistrationSucceed(cardNumber);
}
