#pragma once

#include "ui/qmllistmodelwrapper.h"

#include <QObject>
#include <QString>

class UIThemeSpec;

// The object behind the control panel's system information, server,
// appearance and power pages; each page creates its own. The facts are
// gathered once, at construction, except the host name, which is read live.
// What it stores takes effect at the next start of the program.
class AboutApp : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString version READ getVersion NOTIFY versionChanged)
    Q_PROPERTY(QString cpuModelName READ getCpuModel NOTIFY cpuModelChanged)
    Q_PROPERTY(int processorCount READ getCpuCount NOTIFY cpuCountChanged)
    Q_PROPERTY(QString qtVersion READ getQtVersion NOTIFY qtVersionChanged)
    Q_PROPERTY(QString hostname READ getHostname NOTIFY hostnameChanged)
    Q_PROPERTY(qlonglong ramCapacity READ getRamCapacity NOTIFY ramCapacityChanged)
    Q_PROPERTY(QmlListModelWrapper *nics READ getNICs NOTIFY nicsChanged)
    Q_PROPERTY(QString serverAddress READ getServerAddress WRITE setServerAddress NOTIFY serverAddressChanged)
    Q_PROPERTY(QString serverPort READ getServerPort WRITE setServerPort NOTIFY serverPortChanged)

public:
    static const char *const kDefaultCpuInfoPath;
    static const char *const kDefaultMemInfoPath;

    explicit AboutApp(QObject *parent = nullptr);
    ~AboutApp() override;

    QString getVersion() const;
    QString getCpuModel() const { return m_cpuModel; }
    int getCpuCount() const { return m_cpuCount; }
    QString getQtVersion() const;
    QString getHostname() const;
    qlonglong getRamCapacity() const { return m_ramCapacity; }
    QmlListModelWrapper *getNICs() const { return m_nics; }
    QString getServerAddress() const { return m_serverAddress; }
    QString getServerPort() const { return m_serverPort; }

    // Store the text and always notify; nothing is written until persists().
    void setServerAddress(const QString &address);
    void setServerPort(const QString &port);

    // Where later instances read the processor and memory facts; an empty
    // path goes back to the system file. For tests.
    static void setCpuInfoPath(const QString &path);
    static void setMemInfoPath(const QString &path);
    static QString cpuInfoPath();
    static QString memInfoPath();

public slots:
    // Stores the edited server address ("master-host") and port
    // ("master-port") together. An empty field, or a port that is no decimal
    // integer, is not written; nothing is removed.
    void persists() const;
    // Stores the chosen theme: the file and icon resource of an installed
    // theme, or the name of a built-in one. All or nothing.
    void setTheme(UIThemeSpec *theme);
    // Ends the program in order with exit status 1 (Restart::request); the
    // service manager starts it again.
    void restartApp();
    // Ask the system to restart or power off the locker: true once the
    // request is on its way ("sudo" started), which the screen says.
    bool restartSystem();
    bool shutdownSystem();

signals:
    void versionChanged();
    void cpuModelChanged();
    void cpuCountChanged();
    void qtVersionChanged();
    void hostnameChanged();
    void ramCapacityChanged();
    void nicsChanged();
    void serverAddressChanged();
    void serverPortChanged();
    void themeNameChanged();

private:
    void readCpuInfo();
    void readMemInfo();
    void readServerSettings();

    QString m_cpuModel;
    int m_cpuCount = 0;
    qlonglong m_ramCapacity = 0;
    QmlListModelWrapper *m_nics = nullptr;
    QString m_serverAddress;
    QString m_serverPort;
};
