#pragma once

#include "ui/door.h"
#include "ui/qmllistmodelwrapper.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

// Owns every Door: builds them from the Door table, binds their channels
// through the board controller, keeps them in step with the table and with
// restarts of the interface board, sorts them into the three door groups,
// writes an access-log row for every raw reed change and every door error,
// and gives QML its door lists, door-state flags and the device list.
//
// The flags doorsOpened, serviceDoorsOpened and externalDoorsOpened re-read
// every door's row, which makes the doors emit signals that notify these same
// flags: QML reads them imperatively, never in a binding.
class DoorManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool serviceDoorsOpened READ getServiceDoorsOpened NOTIFY serviceDoorsStateChanged)
    Q_PROPERTY(bool doorsOpened READ getDoorsOpened NOTIFY doorsStateChanged)
    Q_PROPERTY(bool externalDoorsOpened READ getExternalDoorsOpened NOTIFY externalDoorsStateChanged)
    Q_PROPERTY(int doorsAvailableCount READ doorsAvailableCount NOTIFY doorsAvailabilityChanged)
    Q_PROPERTY(QmlListModelWrapper *devices READ getAllDevices NOTIFY devicesChanged)
    Q_PROPERTY(QmlListModelWrapper *doors READ getAllDoors NOTIFY doorsChanged)
    Q_PROPERTY(QmlListModelWrapper *serviceDoors READ getAllServiceDoors NOTIFY doorsChanged)
    Q_PROPERTY(QmlListModelWrapper *normalDoors READ getAllNormalDoors NOTIFY doorsChanged)
    Q_PROPERTY(QmlListModelWrapper *assignedDoors READ getAllAssignedDoors NOTIFY doorsChanged)

public:
    static constexpr int kReloadDelayMs = 1000;

    // One run of an address text for the natural order.
    struct SortRun
    {
        enum Kind { Letters, Digits, Other };
        Kind kind;
        QString text;
        qulonglong value = 0;
    };
    using SortKey = std::vector<SortRun>;

    DoorManager(std::shared_ptr<VT::HardwareInterface::BoardController> board, QObject *parent = nullptr);
    ~DoorManager() override;

    static SortKey naturalSortKey(const QString &text);
    // The natural order's "smaller than", oddities included.
    static bool naturalLess(const SortKey &left, const SortKey &right);

    Door *requestDoor(const QString &number) const;
    int getTotalOpenInternalDoors() const;
    Q_INVOKABLE bool externalDoorHasOpenDoors(Door *externalDoor);

    bool getServiceDoorsOpened();
    bool getDoorsOpened();
    bool getExternalDoorsOpened();
    // The numbers of the doors that keep the maintenance menu from closing
    // (normal and external doors open and not inhibited): plain numbers by
    // value, then other texts.
    // Re-reads the rows as the flags above do.
    Q_INVOKABLE QStringList openDoorNumbers();
    int doorsAvailableCount();

    // Test hook: the delay between the last table commit and the reload.
    void setReloadDelay(int ms) { reloadTimer.setInterval(ms); }

signals:
    void doorAccessLogOccurred(int eventId);
    void devicesChanged();
    void doorsChanged();
    void externalDoorsStateChanged();
    void externalDoorStateChanged(Door *door);
    void serviceDoorsStateChanged();
    void doorsStateChanged();
    void doorStateChanged(Door *door, bool requested);
    void doorOpenError(Door *door, bool requested);
    void doorsAvailabilityChanged();

public slots:
    Door *getDoor(uint number);
    Door *getDoor(QString number);

protected slots:
    void load();
    QmlListModelWrapper *getAllDoors();
    QmlListModelWrapper *getAllServiceDoors();
    QmlListModelWrapper *getAllNormalDoors();
    QmlListModelWrapper *getAllAssignedDoors();
    QmlListModelWrapper *getAllDevices();
    Door *doorByAddress(QString address);

private:
    void loadPass();
    void loadDoorRow(std::unique_ptr<DB::Door> row, std::vector<QString> &numbers);
    void recordDoorAccess(Door *door, bool requested);
    void recordFailedAccess(Door *door, bool requested);
    void saveAccessLog(Door *door, bool requested, bool didOpen);
    static std::vector<Door *> openDoors(const std::unordered_set<Door *> &doors);
    static bool anyOpen(const std::unordered_set<Door *> &doors);
    QmlListModelWrapper *newList();
    void appendDoors(QmlListModelWrapper &list, const std::unordered_set<Door *> &doors, bool assignedOnly);

    std::shared_ptr<VT::HardwareInterface::BoardController> board;
    std::map<QString, std::unique_ptr<Door>> doorsByNumber;
    std::unordered_set<Door *> serviceDoorSet;
    std::unordered_set<Door *> externalDoorSet;
    std::unordered_set<Door *> normalDoorSet;
    QTimer reloadTimer;
};
