#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class Door;

namespace VT {
namespace HardwareInterface {
class BoardController;
namespace Devices {
class IDevice;
}
} // namespace HardwareInterface
} // namespace VT

// One row of the maintenance device list.
class Device : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ getName NOTIFY nameChanged)
    Q_PROPERTY(QString number READ getNumber NOTIFY numberChanged)
    Q_PROPERTY(QString version READ getVersion NOTIFY versionChanged)
    Q_PROPERTY(bool opened READ getOpened NOTIFY openedChanged)
    Q_PROPERTY(float temperature READ getTemperature NOTIFY temperatureChanged)
    Q_PROPERTY(int temperatureState READ getTemperatureState NOTIFY temperatureStateChanged)

public:
    explicit Device(QObject *parent = nullptr);

    virtual QString getName() = 0;
    virtual QString getVersion() = 0;
    virtual QString getNumber() = 0;
    virtual bool getOpened() = 0;
    virtual float getTemperature() = 0;
    virtual int getTemperatureState() = 0;
    virtual void activateAction() = 0;

signals:
    void nameChanged();
    void numberChanged();
    void versionChanged();
    void openedChanged();
    void temperatureChanged();
    void temperatureStateChanged();

public slots:
    void activate();
};

// A lock board or auxiliary board. It does not keep the device alive: once
// the board controller drops it, the row shows fallback values.
class LockDevice : public Device
{
    Q_OBJECT

public:
    LockDevice(Door *door, std::weak_ptr<VT::HardwareInterface::Devices::IDevice> device, QObject *parent);

    QString getName() override;
    QString getVersion() override;
    QString getNumber() override;
    bool getOpened() override;
    float getTemperature() override;
    int getTemperatureState() override;
    void activateAction() override;

private:
    QString name;
    std::weak_ptr<VT::HardwareInterface::Devices::IDevice> device;
    // A reload of the doors may destroy it.
    QPointer<Door> door;
};

// The interface board itself, with the controller's own CPU temperature.
class HMIDevice : public Device
{
    Q_OBJECT

public:
    static const char kTemperatureTool[];

    HMIDevice(std::shared_ptr<VT::HardwareInterface::BoardController> board, QObject *parent,
              QString temperatureTool = QString::fromLatin1(kTemperatureTool));

    QString getName() override;
    QString getVersion() override;
    QString getNumber() override;
    bool getOpened() override;
    float getTemperature() override;
    int getTemperatureState() override;
    void activateAction() override;

private:
    std::shared_ptr<VT::HardwareInterface::BoardController> board;
    int temperatureState = 0;
    QString tool;
};
