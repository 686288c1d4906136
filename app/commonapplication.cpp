#include "app/commonapplication.h"

#include "app/dbusboardcontroller.h"
#include "app/lockerapplication.h"
#include "app/restart.h"
#include "base/cardmask.h"
#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/databasesynchronization.h"
#include "cluster/eventsmanager.h"
#include "cluster/officemanager.h"
#include "cluster/useraccounts.h"
#include "db/core/databaselock.h"
#include "db/core/manager.h"
#include "db/core/settings.h"
#include "db/models/doorassignment.h"
#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/idevice.h"
#include "hardware/hmi/rs232.h"
#include "sim/simulator.h"
#include "sim/simulatorfifo.h"
#include "ui/authenticator.h"
#include "ui/doormanager.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QProcess>
#include <QSerialPort>
#include <QStringList>
#include <QTimer>

#include <sys/stat.h>

namespace HI = VT::HardwareInterface;

const char CommonApplication::kSimulatorPort[] = "simulator";

namespace {

const char kDatabaseOption[] = "database";
const char kMasterHostOption[] = "master-host";
const char kMasterPortOption[] = "master-port";
const char kMasterSslOption[] = "master-ssl";
const char kSerialPortOption[] = "serial-port";
const char kThemeOption[] = "theme";
// How long an orderly end waits for another process's lock on the database
// to write the rows kept under it, in ms; unset on a locker (5 s). The
// tests of the end set a wait longer than a stalled machine may take.
const char kKeptRowsWaitVariable[] = "BAYKEEPER_KEPT_ROWS_WAIT_MS";

// `source` names where the text came from, for the warning.
int portNumber(const QString &text, const char *source)
{
    // Malformed text gives 0, on purpose: the link then simply fails. It is
    // said, though, or nobody learns why.
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok)
        qCritical().noquote() << ":: warning: the manager node port" << ('"' + text + '"') << "of" << source
                              << "is not a number: port 0 is used and the link cannot be made";
    return port;
}

bool tlsFlag(const QString &lowered)
{
    return lowered == QLatin1String("yes") || lowered == QLatin1String("y") || lowered == QLatin1String("1");
}

// The database holds every card number and PIN hash, client.key the locker's
// identity: either one readable by other users is worth a warning, though
// the locker still runs.
void warnIfReadableByOthers(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !(info.st_mode & (S_IRGRP | S_IROTH)))
        return;
    qCritical().nospace() << ":: warning: " << path << " can be read by group or others (mode "
                          << qPrintable(QString::number(info.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')))
                          << "): only its owner should read it";
}

} // namespace

CommonApplication::CommonApplication(LockerApplication &application)
    : QObject(nullptr)
    , mApplication(application)
{
    QCommandLineParser &parser = mApplication.parser();
    // Each description ends with the default, so that --help tells it.
    const QString defaultDatabase = QStringLiteral("baykeeper.sqlite3");
    const QString defaultHost = QStringLiteral("127.0.0.1");
    const QString defaultPort = QStringLiteral("5823");
    const QString defaultSsl = QStringLiteral("yes");
    const QString defaultSerialPort = QStringLiteral("/dev/ttyAMA0");
    parser.addOption(QCommandLineOption(QString::fromLatin1(kDatabaseOption),
                                        tr("Specify an alternate database file") + tr(" (default: %1)").arg(defaultDatabase),
                                        QString::fromLatin1(kDatabaseOption), defaultDatabase));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kMasterHostOption),
        tr("Locker manager address") + tr(" (default: the setting \"%1\", else %2)").arg(kMasterHostOption, defaultHost),
        QString::fromLatin1(kMasterHostOption), defaultHost));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kMasterPortOption),
        tr("Locker manager port") + tr(" (default: the setting \"%1\", else %2)").arg(kMasterPortOption, defaultPort),
        QString::fromLatin1(kMasterPortOption), defaultPort));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kMasterSslOption),
        tr("Locker manager ssl flag") + tr(": yes, y or 1 (any case) for TLS, any other value for none")
            + tr(" (default: the setting \"%1\", else %2)").arg(kMasterSslOption, defaultSsl),
        QString::fromLatin1(kMasterSslOption), defaultSsl));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kSerialPortOption),
        tr("Firmware's serial port") + tr(", or \"%1\" for the built-in board simulator").arg(kSimulatorPort)
            + tr(" (default: %1)").arg(defaultSerialPort),
        QString::fromLatin1(kSerialPortOption), defaultSerialPort));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kThemeOption), tr("Application theme (Default: Orange, Available: Orange, Blue, Purple)"),
        QString::fromLatin1(kThemeOption), QStringLiteral("orange")));

    mApplication.parseArguments();

    const QString databaseFile = parser.value(QString::fromLatin1(kDatabaseOption));
    qCritical() << ":: database file:" << databaseFile;

    // Two programs on one database would log in with one identity and push
    // one journal twice: the second one ends here, before it touches it.
    const QString shownDatabase = '"' + QFileInfo(databaseFile).absoluteFilePath() + '"';
    mDatabaseLock = std::make_unique<DB::DatabaseLock>(databaseFile);
    if (mDatabaseLock->state() == DB::DatabaseLock::State::HeldByOther) {
        const qint64 holder = mDatabaseLock->holderId();
        qCritical().noquote() << ":: the database" << shownDatabase << "is used by another program ("
                                     + (holder > 0 ? QStringLiteral("process %1").arg(holder)
                                                   : QStringLiteral("its process id unknown"))
                                     + "): this one ends";
        throw StartEnded{1};
    }

    mStartWait = std::make_unique<DB::StartWait>();
    mDatabaseManager = DB::Manager::construct();
    const QString keptRowsWait = qEnvironmentVariable(kKeptRowsWaitVariable);
    if (!keptRowsWait.isEmpty()) {
        bool ok = false;
        const int ms = keptRowsWait.toInt(&ok);
        if (ok && ms >= 0)
            mDatabaseManager->keptWrites().setFinalWait(ms);
        else
            qCritical().noquote() << "::" << kKeptRowsWaitVariable << ('"' + keptRowsWait + '"')
                                  << "is no number of milliseconds: the end waits"
                                  << mDatabaseManager->keptWrites().finalWait() << "ms for the database lock";
    }
    // Registered here rather than by a static initialiser of the table, which
    // the linker may leave out of a static library.
    DB::Manager::setAutoCleanUpHandler(&DB::DoorAssignment::autoCleanUp);
    mDatabaseManager->setDatabaseName(databaseFile);
    if (!mDatabaseManager->open()) {
        qCritical() << ":: failed to open connection with database. aborting";
        qCritical().noquote() << ":: the database" << shownDatabase << mDatabaseManager->openError();
        throw StartEnded{1};
    }
    // A database the program may use, but not alone.
    if (mDatabaseLock->state() == DB::DatabaseLock::State::Failed) {
        const QString failed = mDatabaseLock->databaseFailed()
                                   ? QStringLiteral("the file")
                                   : QStringLiteral("its lock file \"%1\"").arg(mDatabaseLock->lockFile());
        qCritical().noquote() << ":: the database" << shownDatabase << "cannot be kept to this program:" << failed
                              << mDatabaseLock->error();
        throw StartEnded{1};
    }
    warnIfReadableByOthers(databaseFile);
    warnIfReadableByOthers(QStringLiteral("client.key"));

    // Manager node: the option, else the setting of the same name, else the default.
    QString host = DB::Settings::getValue(QString::fromLatin1(kMasterHostOption), defaultHost);
    QString ssl = DB::Settings::getValue(QString::fromLatin1(kMasterSslOption), defaultSsl).toLower();
    if (parser.isSet(QString::fromLatin1(kMasterHostOption)))
        host = parser.value(QString::fromLatin1(kMasterHostOption));
    // The setting is read only when no option replaces it: only what is used is warned about.
    const int port = parser.isSet(QString::fromLatin1(kMasterPortOption))
                         ? portNumber(parser.value(QString::fromLatin1(kMasterPortOption)), "the option \"--master-port\"")
                         : portNumber(DB::Settings::getValue(QString::fromLatin1(kMasterPortOption), defaultPort),
                                      "the setting \"master-port\"");
    if (parser.isSet(QString::fromLatin1(kMasterSslOption)))
        ssl = parser.value(QString::fromLatin1(kMasterSslOption)).toLower();
    const bool tls = tlsFlag(ssl);
    qCritical() << ":: master host address:" << host;
    qCritical() << ":: master host port:   " << port;
    qCritical() << ":: master ssl:         " << (tls ? "yes" : "no");

    // The cluster manager on the serial code, host, port and TLS flag, then
    // the link component and the services on it.
    mClusterManager = std::make_unique<ClusterNetwork::Manager>(mApplication.getSerialCode(), host, port, tls);
    mClusterManager->enable_master_connect();
    mLockerComponent = std::make_unique<Baykeeper::LockerComponent>(*mClusterManager);
    mSynchronization = std::make_unique<DatabaseSynchronization::LockerComponent>(*mLockerComponent);
    mUserAccounts = std::make_unique<UserAccounts::LockerComponent>(*mLockerComponent);
    mOffice = std::make_unique<OfficeManager::LockerComponent>(*mLockerComponent);
    mEvents = std::make_unique<EventsManager::LockerComponent>(*mLockerComponent);

    // The interface board: a serial device, or the simulator standing in for
    // one. A serial port that fails to open stays a serial port: the board
    // then reports errors and is retried, it is never swapped for the simulator.
    const QString serialPort = parser.value(QString::fromLatin1(kSerialPortOption));
    std::unique_ptr<HI::HMI::ITransport> transport;
    if (serialPort == QLatin1String(kSimulatorPort)) {
        qCritical() << ":: using the board simulator in place of the interface board";
        mSimulator = std::make_unique<HI::HMI::CommandProcessorSimulator>();
        transport = mSimulator->get_transport();
    } else {
        transport = std::make_unique<HI::HMI::Transport::RS232>(serialPort, QSerialPort::Baud115200,
                                                                QSerialPort::Data8, QSerialPort::NoFlowControl,
                                                                QSerialPort::OneStop, QSerialPort::NoParity);
    }
    mBoardController = std::make_shared<HI::BoardController>(std::move(transport));

    mDbusBoardController = std::make_unique<DbusBoardController>(*mBoardController);

    connect(mBoardController.get(), &HI::BoardController::started, this, &CommonApplication::onBoardStarted);
    connect(mBoardController.get(), &HI::BoardController::incomingRFIDCard, this,
            &CommonApplication::onIncomingCard);

    if (mSimulator)
        mSimulatorFifo = std::make_unique<HI::HMI::SimulatorFifo>(
            *mSimulator, QString::fromLatin1(HI::HMI::SimulatorFifo::kDefaultName));

    mDoorManager = std::make_shared<DoorManager>(mBoardController);

    mAuthenticator =
        std::make_unique<Authenticator>(*mBoardController, *mDoorManager, *mUserAccounts, *mClusterManager);

    // The manager node's restart and reboot requests: answered at once, acted
    // on a second later. The restart leaves the event loop, as the control
    // panel's does.
    ClusterNetwork::register_method_handler(
        QStringLiteral("App::restart_application"), [this](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
            QTimer::singleShot(1000, this, [] { Restart::request("[App] restarting on the manager node's request"); });
            request->send_result(QJsonValue(QJsonValue::Null));
        });
    ClusterNetwork::register_method_handler(
        QStringLiteral("App::reboot_system"), [](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
            QTimer::singleShot(1000, [] { runRebootCommand(); });
            request->send_result(QJsonValue(QJsonValue::Null));
        });

    HI::BoardController *board = mBoardController.get();
    connect(board, &HI::BoardController::error, board, [this]() { onBoardControllerError(); },
            Qt::DirectConnection);
}

CommonApplication::~CommonApplication()
{
    DB::Manager::setAutoCleanUpHandler({});
}

int CommonApplication::exec()
{
    mBoardController->reloadDevices();
    mStartWait.reset();
    return mApplication.exec();
}

void CommonApplication::onBoardControllerError()
{
    // One reload per error: errors in quick succession are not merged.
    QTimer::singleShot(mBoardErrorReloadDelayMs, this, [this]() {
        if (mBoardController)
            mBoardController->reloadDevices();
    });
}

void CommonApplication::onBoardStarted()
{
    qCritical().noquote().nospace() << ":: board controller has been started, version: "
                                    << mBoardController->version();

    for (HI::Devices::IDevice *device : mBoardController->devices()) {
        for (unsigned i = 0; i < device->get_n_reeds(); ++i) {
            qCritical().noquote().nospace() << "device number: " << device->address() << " index " << i
                                            << " state: " << (device->get_reed_value(int(i)) ? "opened" : "closed");
        }
    }

    if (mBoardController->devices().empty())
        qCritical() << "there's no devices detected";
}

void CommonApplication::onIncomingCard(qlonglong cardNumber)
{
    // A card number is a credential: never the whole of it in a log.
    qCritical().noquote() << ":: new card detected, number is: " << CardMask::number(cardNumber);
}

void CommonApplication::runRebootCommand()
{
    const QString program = QStringLiteral("sudo");
    const QStringList arguments{QStringLiteral("/usr/bin/reboot")};
    // The system stops the program if it works; only a failed start is ours to tell.
    if (!QProcess::startDetached(program, arguments))
        qCritical() << "[App] failed to start reboot command:" << program << arguments;
}
