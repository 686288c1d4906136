#pragma once

#include <QObject>

#include <memory>

namespace DB {

namespace Internal {
namespace Transaction {
class ObjectRestore;
} // namespace Transaction
} // namespace Internal

// Base of every database entity. It holds no data; each entity keeps its own
// persisted flag and dirty masks.
class Object : public QObject
{
    Q_OBJECT

public:
    Object();
    // A fresh QObject without parent; the entity classes copy their own state.
    Object(const Object &other);
    Object &operator=(const Object &other);
    // Removes the object from the rollback records of every open level, so
    // that a later rollback never touches it.
    ~Object() override = 0;

    virtual bool dirty() const = 0;
    virtual Object *m_clone() const = 0;
    virtual void restore_state(const Internal::Transaction::ObjectRestore &record) = 0;

    std::unique_ptr<Object> clone() const;
};

} // namespace DB
