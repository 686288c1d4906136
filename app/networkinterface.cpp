/*
 * Turns the host's network interfaces into plain records, and the records into list items for QML.
 * allInterfaces() copies each QNetworkInterface into a NetworkInterfaceRecord.
 * appendNetworkInterfaces() wraps each record in a NetworkInterface that the list owns, skipping
 * loopback.
 */
#include "app/networkinterface.h"

#include "ui/qmllistmodelwrapper.h"

#include <QNetworkInterface>

#include <utility>

NetworkInterfaceRecord NetworkInterfaceRecord::fromInterface(const QNetworkInterface &interface)
{
    return {interface.name(), interface.hardwareAddress(), interface.addressEntries()};
}

QList<NetworkInterfaceRecord> NetworkInterfaceRecord::allInterfaces()
{
    QList<NetworkInterfaceRecord> records;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    records.reserve(interfaces.size());
    for (const QNetworkInterface &interface : interfaces)
        records.append(fromInterface(interface));
    return records;
}

NetworkInterface::NetworkInterface(const QNetworkInterface &interface, QObject *parent)
    : NetworkInterface(NetworkInterfaceRecord::fromInterface(interface), parent)
{
}

NetworkInterface::NetworkInterface(NetworkInterfaceRecord record, QObject *parent)
    : QObject(parent)
    , m_record(std::move(record))
{
}

NetworkInterface::~NetworkInterface() = default;

QString NetworkInterface::getIp() const
{
    if (m_record.addressEntries.isEmpty())
        return QString();
    // With several entries, only the one the system listed first is shown, whatever its protocol.
    return m_record.addressEntries.first().ip().toString();
}

void appendNetworkInterfaces(QmlListModelWrapper &list, const QList<NetworkInterfaceRecord> &interfaces)
{
    for (const NetworkInterfaceRecord &interface : interfaces) {
        // Matched by name only, so a loopback interface with another name is listed.
        if (interface.name == QLatin1String("lo"))
            continue;
        list.append(new NetworkInterface(interface, &list));
    }
}
