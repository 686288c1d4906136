#pragma once

// The program's application object made in a test's main() as the program's
// own main makes it (edition, name, version), on a command line the test
// chooses.

#include "app/lockerapplication.h"

#include <QByteArray>
#include <QCoreApplication>

#include <memory>
#include <vector>

class ProgramApplication
{
public:
    explicit ProgramApplication(std::vector<QByteArray> arguments)
        : m_arguments(std::move(arguments))
    {
        for (QByteArray &argument : m_arguments)
            m_argv.push_back(argument.data());
        m_argv.push_back(nullptr);
        m_argc = int(m_arguments.size());
        m_application = std::make_unique<LockerApplication>(std::make_unique<QCoreApplication>(m_argc, m_argv.data()));
        m_application->setEditionName(QStringLiteral("Quayside"));
        QCoreApplication::setApplicationName(QStringLiteral("Baykeeper"));
        QCoreApplication::setApplicationVersion(QStringLiteral("3.2.4-dev"));
    }
    ProgramApplication(const ProgramApplication &) = delete;
    ProgramApplication &operator=(const ProgramApplication &) = delete;

    LockerApplication &application() { return *m_application; }

private:
    // Qt keeps the addresses of argc and of the strings: declared before the
    // application, so that they outlive it.
    std::vector<QByteArray> m_arguments;
    std::vector<char *> m_argv;
    int m_argc = 0;
    std::unique_ptr<LockerApplication> m_application;
};
