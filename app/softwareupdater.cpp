#include "app/softwareupdater.h"

#include "app/restart.h"

#include <QDebug>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

const QString kProgram = QStringLiteral("sudo");
const QString kDownloadSizeLine = QStringLiteral("Total Download Size");
const QString kInstallSizeLine = QStringLiteral("Total Installed Size");

// Enough of a failing run's error output to tell why it failed.
constexpr int kMaxErrorText = 2000;

QString endText(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit)
        return QStringLiteral("(crashed):");
    return QStringLiteral("(exit code %1):").arg(exitCode);
}

QString errorText(QProcess *process)
{
    QString text = QString::fromUtf8(process->readAllStandardError()).trimmed();
    if (text.size() > kMaxErrorText)
        text = text.right(kMaxErrorText);
    return text;
}

// Second ":"-separated piece, trimmed; empty when the line has no ":".
QString sizeOf(const QString &line)
{
    const QStringList pieces = line.split(QLatin1Char(':'));
    return pieces.size() > 1 ? pieces.at(1).trimmed() : QString();
}

} // namespace

SoftwareUpdater::SoftwareUpdater(QObject *parent)
    : QObject(parent)
{
    emit statusChanged();
    emit wasUpdatedChanged();
}

SoftwareUpdater::~SoftwareUpdater()
{
    if (!m_process)
        return;
    // Never kill the package manager halfway through; the process object
    // goes once the run has ended on its own.
    QProcess *process = m_process;
    m_process = nullptr;
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            process, &QObject::deleteLater);
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
}

void SoftwareUpdater::refresh()
{
    if (m_process) {
        qCritical() << "[SoftwareUpdater] refresh ignored, the" << runName(m_run)
                    << "run is still active";
        return;
    }
    setStatus(Searching);
    startRun(Run::Refresh);
}

void SoftwareUpdater::update()
{
    if (m_process) {
        qCritical() << "[SoftwareUpdater] update ignored, the" << runName(m_run)
                    << "run is still active";
        return;
    }
    setStatus(Updating);
    startRun(Run::Update);
}

void SoftwareUpdater::restart()
{
    Restart::request("[App] restarting after the software update");
}

QStringList SoftwareUpdater::arguments(Run run)
{
    switch (run) {
    case Run::Refresh:
        return {QStringLiteral("-n"), QStringLiteral("pacman"), QStringLiteral("-Sy"),
                QStringLiteral("--noconfirm")};
    case Run::Check:
        return {QStringLiteral("-n"), QStringLiteral("pacman"), QStringLiteral("-Su"),
                QStringLiteral("--confirm")};
    case Run::Update:
        return {QStringLiteral("-n"), QStringLiteral("pacman"), QStringLiteral("-Su"),
                QStringLiteral("--noconfirm")};
    }
    return {};
}

const char *SoftwareUpdater::runName(Run run)
{
    switch (run) {
    case Run::Refresh:
        return "package database refresh";
    case Run::Check:
        return "update check";
    case Run::Update:
        return "update";
    }
    return "";
}

void SoftwareUpdater::startRun(Run run)
{
    // Resolved here: a bare name that is not on PATH would otherwise be
    // looked up in the working directory.
    const QString program = QStandardPaths::findExecutable(kProgram);
    if (program.isEmpty()) {
        qCritical() << "[SoftwareUpdater] cannot start the" << runName(run) << "run:" << kProgram
                    << "is not on PATH";
        setStatus(Error);
        return;
    }

    auto *process = new QProcess;
    m_process = process;
    m_run = run;

    // The size lines are matched in English, whatever the board's locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process->setProcessEnvironment(environment);
    // Nobody answers questions: the check run reads end of file at its
    // confirmation prompt and stops there, and no other run can hang on one.
    process->setStandardInputFile(QProcess::nullDevice());
    // Only the check run's output is read.
    if (run != Run::Check)
        process->setStandardOutputFile(QProcess::nullDevice());

    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process, run](int exitCode, QProcess::ExitStatus exitStatus) {
                runFinished(process, run, exitCode, exitStatus);
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, run](QProcess::ProcessError error) {
                // A run that started always ends in finished(), crashes included.
                if (error == QProcess::FailedToStart)
                    runFailedToStart(process, run);
            });

    process->start(program, arguments(run));
}

void SoftwareUpdater::runFailedToStart(QProcess *process, Run run)
{
    if (process != m_process)
        return;
    m_process = nullptr;
    qCritical() << "[SoftwareUpdater] cannot start the" << runName(run) << "run:"
                << (QStringList(process->program()) + process->arguments()).join(QLatin1Char(' '))
                << process->errorString();
    process->deleteLater();
    setStatus(Error);
}

void SoftwareUpdater::runFinished(QProcess *process, Run run, int exitCode,
                                  QProcess::ExitStatus exitStatus)
{
    if (process != m_process)
        return;
    m_process = nullptr;
    const bool succeeded = exitStatus == QProcess::NormalExit && exitCode == 0;

    switch (run) {
    case Run::Refresh:
        // Stale package databases still allow a check against the last ones.
        if (!succeeded)
            qCritical() << "[SoftwareUpdater] package database refresh failed"
                        << qPrintable(endText(exitCode, exitStatus)) << errorText(process);
        process->deleteLater();
        startRun(Run::Check);
        break;

    case Run::Check: {
        const bool hasSizes = readSizes(process->readAllStandardOutput());
        UpdateStatus result = NoUpdates;
        if (!succeeded) {
            // Pending updates: the package manager listed them and stopped at
            // its confirmation prompt. Anything else is a failed check.
            if (exitStatus == QProcess::NormalExit && hasSizes) {
                result = OutOfDate;
            } else {
                qCritical() << "[SoftwareUpdater] update check failed"
                            << qPrintable(endText(exitCode, exitStatus)) << errorText(process);
                result = Error;
            }
        }
        process->deleteLater();
        setStatus(result);
        break;
    }

    case Run::Update:
        if (succeeded) {
            m_wasUpdated = true;
            emit wasUpdatedChanged();
            setStatus(Finished);
        } else {
            qCritical() << "[SoftwareUpdater] update failed"
                        << qPrintable(endText(exitCode, exitStatus)) << errorText(process);
            setStatus(Error);
        }
        process->deleteLater();
        break;
    }
}

bool SoftwareUpdater::readSizes(const QByteArray &output)
{
    bool found = false;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &bytes : lines) {
        const QString line = QString::fromUtf8(bytes);
        if (line.startsWith(kDownloadSizeLine)) {
            found = true;
            m_downloadSize = sizeOf(line);
            emit downloadSizeChanged();
        }
        if (line.startsWith(kInstallSizeLine)) {
            found = true;
            m_installSize = sizeOf(line);
            emit installSizeChanged();
        }
    }
    return found;
}

void SoftwareUpdater::setStatus(UpdateStatus status)
{
    m_status = status;
    emit statusChanged();
}
