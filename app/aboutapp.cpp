#include "app/aboutapp.h"

#include "app/installation.h"
#include "app/networkinterface.h"
#include "app/restart.h"
#include "app/uithemespec.h"
#include "app/version.h"
#include "db/core/errors.h"
#include "db/core/settings.h"
#include "db/core/transaction.h"

#include <QDebug>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QStringList>
#include <QTextStream>

#include <exception>
#include <functional>
#include <limits>

const char *const AboutApp::kDefaultCpuInfoPath = "/proc/cpuinfo";
const char *const AboutApp::kDefaultMemInfoPath = "/proc/meminfo";

namespace {

const QString kVersion = QStringLiteral(BK_VERSION);
const QString kUnknownModel = QStringLiteral("Unknown");

const QString kServerAddressKey = QStringLiteral("master-host");
const QString kServerPortKey = QStringLiteral("master-port");
const QString kThemeNameKey = QStringLiteral("theme.name");
const QString kThemePathKey = QStringLiteral("theme.path");
const QString kIconPathKey = QStringLiteral("icon.path");

const QString kSudo = QStringLiteral("sudo");

QString g_cpuInfoPath;
QString g_memInfoPath;

// Calls `take` with each line of the file split at every ":", skipping lines
// with fewer than two pieces. False when the file cannot be opened.
bool forEachFieldLine(const QString &path, const std::function<void(const QStringList &)> &take)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Read to the end rather than by size: /proc files report a size of 0.
    QTextStream stream(&file);
    QString line;
    while (stream.readLineInto(&line)) {
        const QStringList pieces = line.split(QLatin1Char(':'));
        if (pieces.size() < 2)
            continue;
        take(pieces);
    }
    return true;
}

// Runs one group of settings writes as a single transaction and logs a
// failure: these are reached from QML, where no exception may go.
void storeSettings(const char *savepoint, const char *what, const std::function<void()> &writes)
{
    try {
        DB::Transaction transaction(savepoint);
        writes();
        transaction.commit();
    } catch (const std::exception &error) {
        qCritical() << "[AboutApp] failed to store" << what << "- nothing was changed:" << error.what();
    } catch (...) {
        qCritical() << "[AboutApp] failed to store" << what << "- nothing was changed";
    }
}

bool startSudo(const QStringList &arguments)
{
    // The system stops the program if it works; only a failed start is ours to tell.
    if (QProcess::startDetached(kSudo, arguments))
        return true;
    qCritical() << "[AboutApp] could not start" << kSudo << arguments;
    return false;
}

} // namespace

AboutApp::AboutApp(QObject *parent)
    : QObject(parent)
    , m_cpuModel(kUnknownModel)
{
    readCpuInfo();
    readMemInfo();

    m_nics = new QmlListModelWrapper(this);
    appendNetworkInterfaces(*m_nics, NetworkInterfaceRecord::allInterfaces());

    readServerSettings();
}

AboutApp::~AboutApp() = default;

void AboutApp::readCpuInfo()
{
    int count = 0;
    const bool read = forEachFieldLine(cpuInfoPath(), [this, &count](const QStringList &pieces) {
        const QString &field = pieces.at(0);
        if (field.startsWith(QLatin1String("model name")))
            m_cpuModel = pieces.at(1).trimmed();
        if (field.startsWith(QLatin1String("processor")))
            ++count;
    });
    if (read)
        m_cpuCount = count;
}

void AboutApp::readMemInfo()
{
    forEachFieldLine(memInfoPath(), [this](const QStringList &pieces) {
        if (!pieces.at(0).startsWith(QLatin1String("MemTotal")))
            return;
        // "     8039504 kB": the number, in kibibytes.
        const QString amount = pieces.at(1).trimmed().split(QLatin1Char(' ')).first();
        bool ok = false;
        const qlonglong kibibytes = amount.toLongLong(&ok, 10);
        // Past this the byte count would not fit; no real board gets there.
        constexpr qlonglong limit = std::numeric_limits<qlonglong>::max() / 1024;
        m_ramCapacity = ok && kibibytes <= limit && kibibytes >= -limit ? kibibytes * 1024 : 0;
    });
}

void AboutApp::readServerSettings()
{
    // A key that is not stored leaves its field empty. Each key on its own:
    // one unreadable key does not hide the other.
    const auto read = [](const QString &key, const std::function<void(const QString &)> &set) {
        try {
            set(DB::Settings::getValue(key));
        } catch (const DB::BaseError &error) {
            qCritical() << "[AboutApp] failed to read" << key << ":" << error.what();
        } catch (const std::exception &) {
            // Not stored.
        }
    };
    read(kServerAddressKey, [this](const QString &value) { setServerAddress(value); });
    read(kServerPortKey, [this](const QString &value) { setServerPort(value); });
}

QString AboutApp::getVersion() const
{
    return kVersion;
}

QString AboutApp::getQtVersion() const
{
    // The library loaded at run time, which may differ from the one built against.
    return QString::fromLatin1(qVersion());
}

QString AboutApp::getHostname() const
{
    return QHostInfo::localHostName();
}

void AboutApp::setServerAddress(const QString &address)
{
    m_serverAddress = address;
    emit serverAddressChanged();
}

void AboutApp::setServerPort(const QString &port)
{
    m_serverPort = port;
    emit serverPortChanged();
}

void AboutApp::setCpuInfoPath(const QString &path)
{
    g_cpuInfoPath = path;
}

void AboutApp::setMemInfoPath(const QString &path)
{
    g_memInfoPath = path;
}

QString AboutApp::cpuInfoPath()
{
    return g_cpuInfoPath.isEmpty() ? QString::fromLatin1(kDefaultCpuInfoPath) : g_cpuInfoPath;
}

QString AboutApp::memInfoPath()
{
    return g_memInfoPath.isEmpty() ? QString::fromLatin1(kDefaultMemInfoPath) : g_memInfoPath;
}

void AboutApp::persists() const
{
    const bool writeAddress = !m_serverAddress.isEmpty();
    bool portIsNumber = false;
    m_serverPort.toInt(&portIsNumber, 10);
    const bool writePort = !m_serverPort.isEmpty() && portIsNumber;
    if (!writeAddress && !writePort)
        return;

    storeSettings("AboutApp_persists", "the server address", [&] {
        if (writeAddress)
            DB::Settings::setValue(kServerAddressKey, m_serverAddress);
        if (writePort)
            DB::Settings::setValue(kServerPortKey, m_serverPort);
    });
}

void AboutApp::setTheme(UIThemeSpec *theme)
{
    if (!theme) {
        qCritical() << "[AboutApp] setTheme called without a theme";
        return;
    }
    const QString customPath = theme->getCustomPath();
    if (!customPath.isEmpty()) {
        const QString iconPath = Installation::path(
            theme->getUseBlackIcons() ? QStringLiteral("icons-black.rcc") : QStringLiteral("icons-white.rcc"));
        storeSettings("AboutApp_setTheme", "the theme choice", [&] {
            DB::Settings::setValue(kThemePathKey, customPath);
            DB::Settings::setValue(kIconPathKey, iconPath);
            DB::Settings::resetValue(kThemeNameKey);
        });
    } else {
        const QString name = theme->getName();
        storeSettings("AboutApp_setTheme", "the theme choice", [&] {
            DB::Settings::setValue(kThemeNameKey, name);
            DB::Settings::resetValue(kThemePathKey);
            DB::Settings::resetValue(kIconPathKey);
        });
    }
}

void AboutApp::restartApp()
{
    Restart::request("[App] restarting on the control panel's request");
}

bool AboutApp::restartSystem()
{
    return startSudo({QStringLiteral("/usr/bin/reboot")});
}

bool AboutApp::shutdownSystem()
{
    return startSudo({QStringLiteral("/usr/bin/shutdown"), QStringLiteral("-h"), QStringLiteral("now")});
}
