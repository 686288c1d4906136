#pragma once

// Shared by the harnesses. The code under test logs every bad input it
// refuses; at a million inputs a run that would only be slow, so the Qt
// message handler drops everything but fatal messages. A failed check aborts,
// which libFuzzer reports and keeps as a crash input.

#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Where collect() puts messages.
inline QStringList *&collectedLines()
{
    static QStringList *lines = nullptr;
    return lines;
}

inline void quiet()
{
    collectedLines() = nullptr;
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
            std::abort();
        }
        if (QStringList *lines = collectedLines())
            lines->append(message);
    });
}

// As quiet(), but every message is also appended to `lines`, for harnesses
// that check what the code logs.
inline void collect(QStringList *lines)
{
    quiet();
    collectedLines() = lines;
}

[[noreturn]] inline void fail(const char *check, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, check);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition)                                  \
    do {                                                       \
        if (!(condition))                                      \
            ::fuzz::fail(#condition, __FILE__, __LINE__);      \
    } while (0)

// The start of every harness: quiet logging, nothing else to set up.
#define FUZZ_QUIET_INIT                                        \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)       \
    {                                                          \
        ::fuzz::quiet();                                       \
        return 0;                                              \
    }
