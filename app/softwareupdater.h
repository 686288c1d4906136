#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// Checks for and installs operating-system package updates through
// "sudo -n pacman". One package manager run at a time: a second request
// while a run is active is logged and ignored, because the package manager's
// database lock would fail one of two runs side by side anyway.
class SoftwareUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(UpdateStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString downloadSize READ downloadSize NOTIFY downloadSizeChanged)
    Q_PROPERTY(QString installSize READ installSize NOTIFY installSizeChanged)
    Q_PROPERTY(bool wasUpdated READ wasUpdated NOTIFY wasUpdatedChanged)

public:
    enum UpdateStatus {
        NoUpdates = 0,
        Searching = 1,
        OutOfDate = 2,
        Updating = 3,
        Finished = 4,
        Error = 5,
    };
    Q_ENUM(UpdateStatus)

    explicit SoftwareUpdater(QObject *parent = nullptr);
    ~SoftwareUpdater() override;

    UpdateStatus status() const { return m_status; }
    QString downloadSize() const { return m_downloadSize; }
    QString installSize() const { return m_installSize; }
    bool wasUpdated() const { return m_wasUpdated; }

public slots:
    void refresh();
    void update();
    // Ends the program in order with exit status 1 (Restart::request); the
    // service manager starts it again.
    void restart();

signals:
    void statusChanged();
    void downloadSizeChanged();
    void installSizeChanged();
    void wasUpdatedChanged();

private:
    enum class Run { Refresh, Check, Update };

    void startRun(Run run);
    void runFailedToStart(QProcess *process, Run run);
    void runFinished(QProcess *process, Run run, int exitCode, QProcess::ExitStatus exitStatus);
    bool readSizes(const QByteArray &output);
    void setStatus(UpdateStatus status);

    static QStringList arguments(Run run);
    static const char *runName(Run run);

    UpdateStatus m_status = NoUpdates;
    QString m_downloadSize;
    QString m_installSize;
    bool m_wasUpdated = false;
    QProcess *m_process = nullptr; // the active run, if any
    Run m_run = Run::Refresh;
};
