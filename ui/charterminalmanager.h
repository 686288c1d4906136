#pragma once

#include "ui/qmllistmodelwrapper.h"

#include <QObject>

#include <memory>

namespace DB {
class CharTerminal;
}

// One registered character terminal, as the control panel lists it. Owns
// its row.
class CharTerminalWrapper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int id READ id NOTIFY idChanged)
    Q_PROPERTY(int address READ address NOTIFY addressChanged)

public:
    CharTerminalWrapper(std::unique_ptr<DB::CharTerminal> row, QObject *parent);
    ~CharTerminalWrapper() override;

    int id() const;
    int address() const;

signals:
    // The row never changes while wrapped; the signals keep bindings quiet.
    void addressChanged();
    void idChanged();

private:
    std::unique_ptr<DB::CharTerminal> m_row;
};

// The registry of character terminals (table `CharTerminal`) for the control
// panel: list, add by address, remove by key. Keeps no state; every read
// goes to the table. The page makes its own instance (QML type
// "CharTerminalManager").
class CharTerminalManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qlonglong count READ count NOTIFY countChanged)
    Q_PROPERTY(QmlListModelWrapper *devices READ devices NOTIFY devicesChanged)

public:
    explicit CharTerminalManager(QObject *parent = nullptr);
    ~CharTerminalManager() override;

    qlonglong count() const;
    // A new list per read, with the terminals in the table's order; handed to
    // the script engine, which frees it once no view holds it.
    QmlListModelWrapper *devices() const;

    // False, with nothing changed and nothing emitted, when the row cannot be
    // stored (an address already registered, a database error).
    Q_INVOKABLE bool add(int address);
    // False, with nothing emitted, when there is no such terminal or the
    // removal fails.
    Q_INVOKABLE bool remove(int id);

signals:
    void countChanged();
    void devicesChanged();

private:
    static void appendTerminal(QmlListModelWrapper &list, std::unique_ptr<DB::CharTerminal> row);
};
