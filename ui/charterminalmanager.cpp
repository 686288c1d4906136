/*
 * Backs the control panel's character terminal list. Each table row becomes a CharTerminalWrapper
 * that owns the row, and devices() gathers these wrappers into a fresh list model. add and remove
 * change the table and then emit countChanged and devicesChanged, so bound views read count and
 * devices again. When anything on the way throws, they return false and emit nothing.
 */
#include "ui/charterminalmanager.h"

#include "db/models/charterminal.h"
#include "ui/qmlentrypoint.h"
#include "ui/qmllistmodelwrapper.h"

#include <QQmlEngine>

#include <exception>
#include <stdexcept>
#include <utility>

CharTerminalWrapper::CharTerminalWrapper(std::unique_ptr<DB::CharTerminal> row, QObject *parent)
    : QObject(parent)
    , m_row(std::move(row))
{
}

CharTerminalWrapper::~CharTerminalWrapper() = default;

int CharTerminalWrapper::id() const
{
    return m_row->getId();
}

int CharTerminalWrapper::address() const
{
    return m_row->getAddress();
}

CharTerminalManager::CharTerminalManager(QObject *parent)
    : QObject(parent)
{
}

CharTerminalManager::~CharTerminalManager() = default;

qlonglong CharTerminalManager::count() const
{
    return guardedQmlRead(qlonglong(0), [] { return qlonglong(DB::CharTerminal::getRecordsCount()); });
}

QmlListModelWrapper *CharTerminalManager::devices() const
{
    auto list = std::make_unique<QmlListModelWrapper>();
    // A failed read shows the terminals read so far.
    guardedQmlCall([&list] {
        DB::CharTerminal::getAll(
            [&list](std::unique_ptr<DB::CharTerminal> row) { appendTerminal(*list, std::move(row)); }, {}, -1, 0);
    });
    // Built per read: the collector frees it once no view holds it.
    QQmlEngine::setObjectOwnership(list.get(), QQmlEngine::JavaScriptOwnership);
    return list.release();
}

void CharTerminalManager::appendTerminal(QmlListModelWrapper &list, std::unique_ptr<DB::CharTerminal> row)
{
    // Parented to the list, the wrapper and the row it owns are freed together with the list.
    list.append(new CharTerminalWrapper(std::move(row), &list));
}

bool CharTerminalManager::add(int address)
{
    try {
        // One terminal per address: the panel's list is keyed by it, and the
        // table itself does not refuse a second row.
        if (DB::CharTerminal::getRecordViaIndexAddress(address))
            throw std::invalid_argument("char terminal address already registered");
        auto row = DB::CharTerminal::create();
        row->setAddress(address);
        row->save();
    } catch (const std::exception &) {
        return false;
    }
    // Reached only after save returned without throwing, so a refused or failed add leaves the
    // views as they were.
    emit countChanged();
    emit devicesChanged();
    return true;
}

bool CharTerminalManager::remove(int id)
{
    try {
        // An unknown id gives no row. Throwing then sends it to the same catch as a failed
        // removal, so both return false the same way.
        auto row = DB::CharTerminal::findByPk(id);
        if (!row)
            throw std::invalid_argument("char terminal does not exists");
        row->remove();
    } catch (const std::exception &) {
        return false;
    }
    // Emitted only once remove returned, so the views reread a table that no longer holds the row.
    emit countChanged();
    emit devicesChanged();
    return true;
}
