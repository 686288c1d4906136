#pragma once

#include <QString>

#include <memory>
#include <string>

namespace Baykeeper {
class LockerComponent;
}
namespace DB {
class AccessCard;
class AccessPin;
} // namespace DB

namespace UserAccounts {

// The settings key of the 22-character bcrypt salt shared with the manager
// node, which hashes the PINs it sends with it.
extern const char kPinSaltKey[];

// Stands for the service among the locker's components; the lookups below
// need no instance.
class LockerComponent
{
public:
    // Throws std::logic_error when one exists already.
    explicit LockerComponent(Baykeeper::LockerComponent &link);
    ~LockerComponent();
    LockerComponent(const LockerComponent &) = delete;
    LockerComponent &operator=(const LockerComponent &) = delete;
};

// The card row with this number (the bytes up to the first NUL, as
// Latin-1, matched as exact text), or null.
std::unique_ptr<DB::AccessCard> authenticateByAccessCard(const std::string &number);
// The PIN row whose stored hash is this PIN's, or null (also when the PIN
// cannot be hashed).
std::unique_ptr<DB::AccessPin> authenticateByAccessPin(const std::string &pin);

// The 60-character bcrypt text of a PIN (bytes up to the first NUL) with the
// configured salt; a null string, logged, when the salt is missing or
// malformed or hashing fails. Neither the PIN, the salt nor the hash is
// ever logged.
QString hashPin(const std::string &pin);
// The same with the salt given (22 characters of the bcrypt alphabet), for
// whoever hashes PINs for the locker without its database; a null string,
// logged, when the salt is malformed or hashing fails.
QString hashPin(const std::string &pin, const QString &salt);

} // namespace UserAccounts
