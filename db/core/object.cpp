/*
 * Gives each copy a fresh parentless QObject, removes each object from transaction records when it
 * is destroyed, and wraps m_clone() in clone().
 */
#include "db/core/object.h"

#include "db/core/transaction.h"

namespace DB {

Object::Object()
    : QObject(nullptr)
{
}

Object::Object(const Object &)
    : QObject(nullptr)
{
}

Object &Object::operator=(const Object &)
{
    return *this;
}

Object::~Object()
{
    Internal::Transaction::forget_object(this);
}

std::unique_ptr<Object> Object::clone() const
{
    return std::unique_ptr<Object>(m_clone());
}

} // namespace DB
