/*
 * Builds the single application object and then, through parseArguments, settles its
 * configuration. The constructor refuses a second instance or a missing Qt application, declares
 * the options and creates the log manager. When the bus is up, it claims the service name and
 * exports the log manager at "/log". parseArguments must come after every option is added. It
 * parses the command line and merges the environment's debug switches. It then installs the
 * category evaluation, reads the rules file and resolves the serial code, or ends the process.
 */
#include "app/lockerapplication.h"

#include "app/dbusregistration.h"
#include "app/logmanager.h"
#include "app/serialcode.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <stdexcept>

const char LockerApplication::kServiceName[] = "pt.norvale.Deskwarden";
const char LockerApplication::kLogObjectPath[] = "/log";
const char LockerApplication::kTrafficLogDirectory[] = "/var/log/Deskwarden";

LockerApplication *LockerApplication::mInstance = nullptr;

namespace {

// Set from the environment by parseArguments; never cleared.
DebugSwitches gDebugSwitches;

const char kDebugRulesFile[] = "debug_rules.txt";

} // namespace

LockerApplication::LockerApplication(std::unique_ptr<QCoreApplication> application)
    : mApplication(std::move(application))
{
    // The engine member has refused a second application already.
    if (mInstance)
        throw std::logic_error("Reconstructing singleton LockerApplication");
    // A null pointer is refused rather than used; makeApp returns one when a Qt application exists
    // already.
    if (!mApplication)
        throw std::logic_error("LockerApplication needs a Qt application object");

    mParser.addHelpOption();
    mParser.addVersionOption();
    mParser.addOption(QCommandLineOption(
        QStringLiteral("serial-code"),
        tr("Locker's serial code")
            + tr(" (default: the file \"%1\" of the working directory, else the board's processor serial, else the "
                 "machine id)")
                  .arg(QString::fromLatin1(SerialCode::kSerialCodeFile)),
        QStringLiteral("serial-code")));

    // Built before the bus work, so that LogManager::instance() exists for the "/log" export
    // below. A second construction throws.
    LogManager::construct(QStringLiteral("%1/hardware_comm.log")
                              .arg(QString::fromLatin1(kTrafficLogDirectory)));

    // Without a bus, systemBusConnected() has said so, once for the whole run.
    if (systemBusConnected()) {
        QDBusConnection bus = QDBusConnection::systemBus();
        // The log object is exported only once the service name is held. On failure the
        // constructor logs the error and goes on.
        if (!bus.registerService(QString::fromLatin1(kServiceName))) {
            qCritical() << QStringLiteral(":: dbus error message: %1")
                               .arg(QDBusConnection::systemBus().lastError().message());
        } else {
            registerOnSystemBus(LogManager::instance(), QString::fromLatin1(kLogObjectPath));
        }
    }

    // Set last, so a constructor that throws leaves no instance behind to refuse a later attempt.
    mInstance = this;
}

LockerApplication::~LockerApplication() = default;

int LockerApplication::exec()
{
    return QCoreApplication::exec();
}

QString LockerApplication::getSerialCode() const
{
    return mSerialCode;
}

DebugSwitches LockerApplication::debugSwitches()
{
    return gDebugSwitches;
}

void LockerApplication::parseArguments()
{
    mParser.setApplicationDescription(
        QStringLiteral("%1 - %2").arg(QCoreApplication::applicationName(), mEditionName));
    // process() ends the process itself on help, version or a bad option, before the banner is
    // written.
    mParser.process(*mApplication);

    // Three messages: the log writes each message on one line.
    qCritical().noquote() << "::";
    qCritical().noquote() << QStringLiteral(":: %1 - %2 - v%3")
                                 .arg(QCoreApplication::applicationName(), mEditionName,
                                      QCoreApplication::applicationVersion());
    qCritical().noquote() << "::";

    // Each switch is ORed with what was already set, so a later call can turn switches on but
    // never off.
    const DebugSwitches fromEnvironment = DebugSwitches::fromEnvironment(QProcess::systemEnvironment());
    gDebugSwitches.object = gDebugSwitches.object || fromEnvironment.object;
    gDebugSwitches.transaction = gDebugSwitches.transaction || fromEnvironment.transaction;
    gDebugSwitches.statement = gDebugSwitches.statement || fromEnvironment.statement;

    DebugEngine::set_enable_eval_function(
        [this](DebugEngine::Context &context, const char *category) {
            return mDebugEngineDebugEnableEval(context, category);
        });

    reloadDebugRules();

    const QString option = QStringLiteral("serial-code");
    // The option's value is passed only when the option was given. An explicit empty
    // "--serial-code" is told apart from no option, and that picks the message below.
    const auto sources = SerialCode::readSources(
        mParser.isSet(option) ? std::optional<QString>(mParser.value(option)) : std::nullopt);
    mSerialCode = SerialCode::resolve(sources);
    const QString codeFile = QFileInfo(QString::fromLatin1(SerialCode::kSerialCodeFile)).absoluteFilePath();
    // A file that is there but cannot be read is passed over for the next
    // source: a changed identity that must not go unnoticed.
    if (!sources.serialCodeFileError.isEmpty())
        qCritical().noquote() << ":: the serial code file" << ('"' + codeFile + '"') << "cannot be read:"
                              << sources.serialCodeFileError;
    // An empty code (an empty "serial_code" file or option) is no identity.
    if (mSerialCode.isEmpty()) {
        qCritical() << tr("Unable to read ou load locker's serial code");
        // The message names the first source that was present but empty, option before file; with
        // neither, no source gave anything.
        if (sources.option)
            qCritical() << ":: the option \"--serial-code\" is empty";
        else if (sources.serialCodeFile)
            qCritical().noquote() << ":: the serial code file" << ('"' + codeFile + '"') << "is empty";
        else
            qCritical().noquote() << ":: no serial code: no option \"--serial-code\", no readable file"
                                  << ('"' + codeFile + '"') << "and no processor serial or machine id";
        std::exit(1);
    }
    qCritical() << ":: serial code:" << mSerialCode;
}

void LockerApplication::reloadDebugRules()
{
    QFile file(QString::fromLatin1(kDebugRulesFile));
    // An absent or unreadable file keeps the rules loaded before, none at start-up. A readable one
    // replaces both the global and the sectioned rules.
    if (!file.open(QIODevice::ReadOnly))
        return;
    DebugRules rules = DebugRules::parse(file.readAll());
    mGlobalDebugRules = std::move(rules.global);
    mSectionedDebugRules = std::move(rules.sections);
}

DebugEngine::Bits LockerApplication::mDebugEngineDebugEnableEval(DebugEngine::Context &context,
                                                                  const char *category) const
{
    // The rules are read at each check, so a reload takes effect at the next evaluation.
    return evaluateDebugCategory(mGlobalDebugRules, mSectionedDebugRules, gDebugSwitches, context,
                                 category);
}
