#pragma once

#include <QList>
#include <QNetworkAddressEntry>
#include <QObject>
#include <QString>

class QNetworkInterface;
class QmlListModelWrapper;

// What the system page shows of one network interface. Kept apart from
// QNetworkInterface, which only the system can fill in, so the list building
// below can be fed any interfaces.
struct NetworkInterfaceRecord
{
    QString name;
    QString hardwareAddress;
    QList<QNetworkAddressEntry> addressEntries;

    static NetworkInterfaceRecord fromInterface(const QNetworkInterface &interface);
    // Every interface of this host, in the order the system lists them.
    static QList<NetworkInterfaceRecord> allInterfaces();
};

// One item of the system page's interface list. The values are those of the
// moment the interface was listed; the signals exist for QML and never fire.
class NetworkInterface : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ getName NOTIFY nameChanged)
    Q_PROPERTY(QString hardwareAddress READ getHardwareAddress NOTIFY hardwareAddressChanged)
    Q_PROPERTY(QString ip READ getIp NOTIFY ipChanged)

public:
    explicit NetworkInterface(const QNetworkInterface &interface, QObject *parent = nullptr);
    explicit NetworkInterface(NetworkInterfaceRecord record, QObject *parent = nullptr);
    ~NetworkInterface() override;

    QString getName() const { return m_record.name; }
    QString getHardwareAddress() const { return m_record.hardwareAddress; }
    // The address of the first address entry; empty without any entry.
    QString getIp() const;

signals:
    void nameChanged();
    void hardwareAddressChanged();
    void ipChanged();

private:
    NetworkInterfaceRecord m_record;
};

// Appends an item, a child of the list, for each interface except the
// loopback "lo". The list puts every new item first, so it reads in the
// reverse order of `interfaces`.
void appendNetworkInterfaces(QmlListModelWrapper &list, const QList<NetworkInterfaceRecord> &interfaces);
