/*
 * Builds each database error's message once, in its constructor, through a snprintf-based
 * formatter, and keeps the raw driver fields that callers read later. isLockedByAnother and
 * isLockErrorCode use those kept native codes to tell a lock conflict from other failures: the
 * first takes the code from a query or transaction error, and the second parses it.
 */
#include "db/core/errors.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace DB {

namespace {

template <typename... Args>
std::string format(const char *pattern, Args... args)
{
    // A first call with no buffer returns the length the output needs, not counting the
    // terminator; a negative result means formatting failed.
    const int length = std::snprintf(nullptr, 0, pattern, args...);
    // Both a failure and an empty output give an empty string.
    if (length <= 0)
        return std::string();
    // The extra byte holds the terminator that snprintf writes; the returned string drops it by
    // taking exactly length characters.
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), pattern, args...);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

} // namespace

BaseError::BaseError()
    : std::runtime_error("Unknown DB error")
{
}

BaseError::BaseError(const std::string &message)
    : std::runtime_error(message)
{
}

BaseError::BaseError(const char *message)
    : std::runtime_error(message)
{
}

ReadOnlyPropertyError::ReadOnlyPropertyError(const char *table, const char *column)
    : BaseError(format("Tried to modifiy a read only field '%s' 'in DB::%s' error", column, table))
{
}

PrimaryKeyModifiedError::PrimaryKeyModifiedError(const char *table, const char *column)
    : BaseError(format("Tried to modifiy the field '%s' 'in a primary key from DB::%s' for an existing "
                       "object in the database",
                       column, table))
{
}

NotNullPropertyError::NotNullPropertyError(const char *table, const char *column)
    : BaseError(format("Tried to set NULL in the field '%s' from 'DB::%s' in a NOT NULL field", column, table))
{
}

ObjectSaveError::ObjectSaveError(const char *table, bool persisting)
    : BaseError(persisting ? format("Could not persist 'DB::%s' into database", table)
                           : format("Could not create record 'DB::%s' in the database", table))
{
}

// The native code is kept as text beside the message, so isLockedByAnother can inspect it without
// parsing the message.
TransactionError::TransactionError(const char *operation, const char *driverText, const char *databaseText,
                                   const char *nativeErrorCode)
    : BaseError(format("TransactionError[%s] = (%s, %s, %s)", operation, driverText, databaseText,
                       nativeErrorCode))
    , nativeErrorCode(nativeErrorCode)
{
}

SqlQueryError::SqlQueryError(const char *statement, const char *operation, const char *driverText,
                             const char *databaseText, const char *nativeErrorCode)
    : BaseError(format("[%s] %s (%s, %s, %s)", statement, operation, driverText, databaseText, nativeErrorCode))
    , driverText(driverText)
    , databaseText(databaseText)
    , nativeErrorCode(nativeErrorCode)
{
}

// Only the two error types that carry a native code are examined; any other exception, including
// other BaseError kinds, never counts as a lock.
bool isLockedByAnother(const std::exception &error)
{
    if (const auto *query = dynamic_cast<const SqlQueryError *>(&error))
        return isLockErrorCode(query->nativeErrorCode);
    if (const auto *transaction = dynamic_cast<const TransactionError *>(&error))
        return isLockErrorCode(transaction->nativeErrorCode);
    return false;
}

bool isLockErrorCode(const std::string &nativeErrorCode)
{
    if (nativeErrorCode.empty())
        return false;
    char *end = nullptr;
    const long value = std::strtol(nativeErrorCode.c_str(), &end, 10);
    // The whole text must be a decimal number: "12abc" stops at 'a' and is refused.
    if (*end != '\0')
        return false;
    // Extended codes keep the primary code in their low byte.
    const long primary = value & 0xff;
    // For example "517" gives 517 & 0xff = 5, the BUSY primary code, so it counts as a lock.
    return primary == 5 || primary == 6;
}

ValidationError::ValidationError(const std::string &message, Code code)
    : BaseError(message)
    , code(code)
{
}

UniqueValidationError::UniqueValidationError(const std::string &message)
    : ValidationError(message, UNIQUE)
{
}

NotNullValidationError::NotNullValidationError(const std::string &message)
    : ValidationError(message, NOT_NULL)
{
}

// The base part is copied from other, while the column text is moved out of it.
NotNullValidationError::NotNullValidationError(NotNullValidationError &&other) noexcept
    : ValidationError(other)
    , column(std::move(other.column))
{
}

} // namespace DB
