#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace DB {

// Root of the database layer's exceptions. Every message is formatted once,
// when the error is built.
class BaseError : public std::runtime_error
{
public:
    BaseError();
    explicit BaseError(const std::string &message);
    explicit BaseError(const char *message);
};

class ReadOnlyPropertyError : public BaseError
{
public:
    ReadOnlyPropertyError(const char *table, const char *column);
};

class PrimaryKeyModifiedError : public BaseError
{
public:
    PrimaryKeyModifiedError(const char *table, const char *column);
};

class NotNullPropertyError : public BaseError
{
public:
    NotNullPropertyError(const char *table, const char *column);
};

class ObjectSaveError : public BaseError
{
public:
    // persisting: true for an update of a stored row, false for a create.
    ObjectSaveError(const char *table, bool persisting);
};

class TransactionError : public BaseError
{
public:
    TransactionError(const char *operation, const char *driverText, const char *databaseText,
                     const char *nativeErrorCode);

    std::string nativeErrorCode;
};

class SqlQueryError : public BaseError
{
public:
    SqlQueryError(const char *statement, const char *operation, const char *driverText,
                  const char *databaseText, const char *nativeErrorCode);

    std::string driverText;
    std::string databaseText;
    std::string nativeErrorCode;
};

// Whether a failure is another connection's lock on the database (SQLite's
// BUSY or LOCKED): the same write can succeed once the lock is gone.
bool isLockedByAnother(const std::exception &error);
// The same for SQLite's result code as text (the errors' native code).
bool isLockErrorCode(const std::string &nativeErrorCode);

class ValidationError : public BaseError
{
public:
    enum Code { UNIQUE = 1, NOT_NULL = 2 };

    ValidationError(const std::string &message, Code code);

    Code code;
};

class UniqueValidationError : public ValidationError
{
public:
    explicit UniqueValidationError(const std::string &message);

    std::string table;
    std::string index;
    std::vector<std::string> columns;
};

class NotNullValidationError : public ValidationError
{
public:
    explicit NotNullValidationError(const std::string &message);
    NotNullValidationError(const NotNullValidationError &) = default;
    NotNullValidationError(NotNullValidationError &&other) noexcept;
    NotNullValidationError &operator=(const NotNullValidationError &) = default;

    // The column that lacks a value; set by the thrower.
    std::string column;
};

} // namespace DB
