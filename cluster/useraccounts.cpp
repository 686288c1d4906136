/*
 * Hashes locker PINs with bcrypt and looks up card and PIN rows. The one-argument hashPin reads
 * and checks the salt setting through pinSetting and then calls hashWithSetting; the two-argument
 * form checks a salt it is given. Both build the setting text and leave the libxcrypt call to
 * hashWithSetting. authenticateByAccessPin hashes first and looks up the PIN row by the resulting
 * text. LockerComponent only records a single live instance in a file-local pointer.
 */
#include "cluster/useraccounts.h"

#include "db/core/settings.h"
#include "db/models/access.h"

#include <QDebug>

#include <crypt.h>

#include <cstring>
#include <stdexcept>

namespace UserAccounts {

const char kPinSaltKey[] = "UserAccounts::pin_salt";

namespace {

LockerComponent *s_instance = nullptr;

bool isBcryptSalt(const QString &salt)
{
    // A salt must be exactly 22 characters of '.', '/', A-Z, a-z or 0-9: 21 characters, or one
    // '+', returns false.
    if (salt.size() != 22)
        return false;
    for (const QChar c : salt) {
        const ushort u = c.unicode();
        const bool ok = u == '.' || u == '/' || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')
                        || (u >= '0' && u <= '9');
        if (!ok)
            return false;
    }
    return true;
}

// The bcrypt setting text, or a null string with a line naming the key.
QString pinSetting()
{
    const QString key = QString::fromLatin1(kPinSaltKey);
    if (!DB::Settings::isSet(key)) {
        qWarning().noquote() << QStringLiteral("[UserAccounts] The setting \"%1\" is missing").arg(key);
        return QString();
    }
    const QString salt = DB::Settings::getValue(key);
    if (!isBcryptSalt(salt)) {
        qWarning().noquote()
            << QStringLiteral("[UserAccounts] The setting \"%1\" is not 22 characters of the bcrypt alphabet").arg(key);
        return QString();
    }
    // "$2y$06$" selects bcrypt with cost 6; with the 22-character salt the setting text is 29
    // characters long.
    return QStringLiteral("$2y$06$") + salt;
}

void logHashFailure()
{
    qWarning() << "[UserAccounts::authenticateByAccessPin] Could not calculate hash given AccessPin code";
}

// The bcrypt text of a PIN for a well-formed setting text.
QString hashWithSetting(const std::string &pin, const QString &setting)
{
    const QByteArray settingBytes = setting.toLatin1();
    // About 32 KiB, zeroed before use as libxcrypt asks, and wiped after: it
    // held the PIN.
    auto data = std::make_unique<struct crypt_data>();
    std::memset(data.get(), 0, sizeof(struct crypt_data));
    const char *hash = crypt_rn(pin.c_str(), settingBytes.constData(), data.get(), int(sizeof(struct crypt_data)));
    QString result;
    // A bcrypt result is 60 characters, the 29 of the setting plus 31 of hash; libxcrypt's failure
    // tokens start with '*', so the '$' test rejects them.
    if (hash && std::strlen(hash) == 60 && hash[0] == '$')
        result = QString::fromLatin1(hash);
    explicit_bzero(data.get(), sizeof(struct crypt_data));
    if (result.isNull())
        logHashFailure();
    return result;
}

} // namespace

LockerComponent::LockerComponent(Baykeeper::LockerComponent &)
{
    // The destructor clears the pointer, so a new instance may be made once the old one is gone.
    if (s_instance)
        throw std::logic_error("Reconstructing singleton UserAccounts::LockerComponent");
    s_instance = this;
}

LockerComponent::~LockerComponent()
{
    s_instance = nullptr;
}

QString hashPin(const std::string &pin)
{
    const QString setting = pinSetting();
    if (setting.isNull()) {
        logHashFailure();
        return QString();
    }
    return hashWithSetting(pin, setting);
}

QString hashPin(const std::string &pin, const QString &salt)
{
    if (!isBcryptSalt(salt)) {
        qWarning() << "[UserAccounts] The PIN salt is not 22 characters of the bcrypt alphabet";
        logHashFailure();
        return QString();
    }
    return hashWithSetting(pin, QStringLiteral("$2y$06$") + salt);
}

std::unique_ptr<DB::AccessCard> authenticateByAccessCard(const std::string &number)
{
    return DB::AccessCard::getRecordViaIndexNumber(QString::fromLatin1(number.c_str()));
}

std::unique_ptr<DB::AccessPin> authenticateByAccessPin(const std::string &pin)
{
    const QString hash = hashPin(pin);
    // A failed hash returns null at once instead of searching the index with a null text.
    if (hash.isNull())
        return nullptr;
    return DB::AccessPin::getRecordViaIndexValue(hash);
}

} // namespace UserAccounts
