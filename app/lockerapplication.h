#pragma once

#include "base/debugengine.h"
#include "base/debugrules.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>

#include <map>
#include <memory>
#include <vector>

// The process-wide application object: it owns the Qt application, the
// command-line parser, the debug-category engine and rules, the edition name
// and the locker's serial code, and it builds the log manager and the
// "/log" D-Bus object. One instance per process.
class LockerApplication
{
    Q_DECLARE_TR_FUNCTIONS(LockerApplication)

public:
    // Takes ownership of `application`. Throws std::logic_error when an
    // application object exists already.
    explicit LockerApplication(std::unique_ptr<QCoreApplication> application);
    virtual ~LockerApplication();
    LockerApplication(const LockerApplication &) = delete;
    LockerApplication &operator=(const LockerApplication &) = delete;

    // Runs the Qt event loop.
    virtual int exec();

    // The application object, or null before the first one is complete.
    static LockerApplication *instance() { return mInstance; }

    QString getSerialCode() const;

    // Processes the command line once every option has been added: banner,
    // debug switches and rules, serial code. Ends the process on help,
    // version, a command-line error or a locker without a serial code.
    void parseArguments();
    // Re-reads "debug_rules.txt" of the working directory.
    void reloadDebugRules();
    // The evaluation installed into the DebugEngine by parseArguments().
    DebugEngine::Bits mDebugEngineDebugEnableEval(DebugEngine::Context &context,
                                                  const char *category) const;

    QCommandLineParser &parser() { return mParser; }
    QCoreApplication *application() const { return mApplication.get(); }
    QString editionName() const { return mEditionName; }
    void setEditionName(const QString &name) { mEditionName = name; }

    const DebugRules::RuleList &globalDebugRules() const { return mGlobalDebugRules; }
    const DebugRules::SectionMap &sectionedDebugRules() const { return mSectionedDebugRules; }
    // The switches read from the environment so far (only ever turned on).
    static DebugSwitches debugSwitches();

    static const char kServiceName[];
    static const char kLogObjectPath[];
    static const char kTrafficLogDirectory[];

private:
    std::unique_ptr<QCoreApplication> mApplication;
    QCommandLineParser mParser;
    QString mEditionName;
    QString mSerialCode;
    DebugEngine mDebugEngine;
    DebugRules::RuleList mGlobalDebugRules;
    DebugRules::SectionMap mSectionedDebugRules;

    static LockerApplication *mInstance;
};
