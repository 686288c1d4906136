#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>

#include <unistd.h>

// Points file descriptor 2 at `fd` for its lifetime.
class StderrRedirect
{
public:
    explicit StderrRedirect(int fd)
        : m_saved(::dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        ::dup2(fd, STDERR_FILENO);
    }
    ~StderrRedirect()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StderrRedirect(const StderrRedirect &) = delete;
    StderrRedirect &operator=(const StderrRedirect &) = delete;

private:
    int m_saved;
};

// Collects what is written to standard error (not a terminal) until text().
class StderrToFile
{
public:
    StderrToFile()
    {
        m_file.open();
        m_redirect = std::make_unique<StderrRedirect>(m_file.handle());
    }
    QByteArray text()
    {
        m_redirect.reset();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    std::unique_ptr<StderrRedirect> m_redirect;
};
