#pragma once

#include <QObject>
#include <QString>

#include <memory>

class Authenticator;
class DbusBoardController;
class DoorManager;
class LockerApplication;

namespace Baykeeper {
class LockerComponent;
}
namespace ClusterNetwork {
class Manager;
}
namespace DatabaseSynchronization {
class LockerComponent;
}
namespace EventsManager {
class LockerComponent;
}
namespace OfficeManager {
class LockerComponent;
}
namespace UserAccounts {
class LockerComponent;
}
namespace DB {
class DatabaseLock;
class Manager;
class StartWait;
}

namespace VT {
namespace HardwareInterface {
class BoardController;
namespace HMI {
class CommandProcessorSimulator;
class SimulatorFifo;
}
} // namespace HardwareInterface
} // namespace VT

// Builds, owns and wires the long-lived objects behind the user interface:
// the database, the link to the manager node with its locker-side services,
// the serial link to the interface board with the board controller, the door
// manager and the authenticator. Constructed once, by main, right after the
// QML types are registered; its constructor processes the command line and
// may end the process (help, version, command-line errors, no serial code)
// or end the start (StartEnded: a database that is used by another program,
// cannot be opened or cannot have its lock file).
class CommonApplication : public QObject
{
    Q_OBJECT

public:
    // The "serial-port" value that runs the locker on the built-in board
    // simulator instead of a serial device.
    static const char kSimulatorPort[];

    // Thrown by the constructor once it has logged why the locker cannot
    // start: main returns `status` after what was built so far is taken
    // down in order (the database closed, its lock file removed).
    struct StartEnded
    {
        int status;
    };

    explicit CommonApplication(LockerApplication &application);
    ~CommonApplication() override;
    CommonApplication(const CommonApplication &) = delete;
    CommonApplication &operator=(const CommonApplication &) = delete;

    // Loads the board's devices, then runs the event loop; returns its result.
    int exec();

    // For the QML context properties.
    const std::shared_ptr<VT::HardwareInterface::BoardController> &boardController() const
    {
        return mBoardController;
    }

    const std::shared_ptr<DoorManager> &doorManager() const { return mDoorManager; }

    // The touch screen's login, for the QML context property "authenticator".
    Authenticator *authenticator() const { return mAuthenticator.get(); }

    // The link component, for the QML context property "bayKeeper".
    Baykeeper::LockerComponent *lockerComponent() const { return mLockerComponent.get(); }

    // The board simulator when "serial-port" is "simulator", else null.
    VT::HardwareInterface::HMI::CommandProcessorSimulator *simulator() const { return mSimulator.get(); }
    // Its pipe "simulator.in", whose screen commands the window takes; else null.
    VT::HardwareInterface::HMI::SimulatorFifo *simulatorFifo() const { return mSimulatorFifo.get(); }

    // Starts the board's reboot through sudo, without waiting for it; logs a
    // start that fails. The manager node's "App::reboot_system" lands here.
    static void runRebootCommand();

    // How long after a board error its devices are loaded again. Tests that
    // are not about this delay shorten it.
    static constexpr int kBoardErrorReloadDelayMs = 2000;
    void setBoardErrorReloadDelay(int ms) { mBoardErrorReloadDelayMs = ms; }
    int boardErrorReloadDelay() const { return mBoardErrorReloadDelayMs; }

protected slots:
    void onBoardStarted();
    void onIncomingCard(qlonglong cardNumber);

private:
    void onBoardControllerError();

    // Released in reverse order of declaration.
    LockerApplication &mApplication;
    int mBoardErrorReloadDelayMs = kBoardErrorReloadDelayMs;
    // Held for the program's life: no second program on the same database.
    // Goes after the database connection closes: closing its descriptor of
    // the database file would drop SQLite's locks.
    std::unique_ptr<DB::DatabaseLock> mDatabaseLock;
    std::unique_ptr<DB::Manager> mDatabaseManager;
    // The start's writes wait longer for another program's lock on the
    // database than the screens' writes; ends as the event loop starts.
    std::unique_ptr<DB::StartWait> mStartWait;
    // The cluster link, in this order: the cluster manager, the link
    // component ("bayKeeper"), then the synchronisation, user-accounts,
    // office and events components.
    std::unique_ptr<ClusterNetwork::Manager> mClusterManager;
    std::unique_ptr<Baykeeper::LockerComponent> mLockerComponent;
    std::unique_ptr<DatabaseSynchronization::LockerComponent> mSynchronization;
    std::unique_ptr<UserAccounts::LockerComponent> mUserAccounts;
    std::unique_ptr<OfficeManager::LockerComponent> mOffice;
    std::unique_ptr<EventsManager::LockerComponent> mEvents;
    // The simulated interface board, when it stands in for the serial device.
    // Declared before the controller, so that it outlives the controller's use
    // of its transport.
    std::unique_ptr<VT::HardwareInterface::HMI::CommandProcessorSimulator> mSimulator;
    std::shared_ptr<VT::HardwareInterface::BoardController> mBoardController;
    std::unique_ptr<DbusBoardController> mDbusBoardController;
    // With the simulator: the pipe "simulator.in" that feeds it.
    std::unique_ptr<VT::HardwareInterface::HMI::SimulatorFifo> mSimulatorFifo;
    std::shared_ptr<DoorManager> mDoorManager;
    std::unique_ptr<Authenticator> mAuthenticator;
};
