// The theme file reader: any file content is read (as an INI file) over a
// built-in theme without crashing; what it cannot set stays as it was.

#include "app/uithemespec.h"

#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString *g_path = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::quiet();
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir directory;
    static QString path = directory.filePath(QStringLiteral("index.theme"));
    g_path = &path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QFile file(*g_path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    // QSettings keeps the files it has read and reads one again only when
    // its size or time changed: every input gets a time of its own.
    static qint64 count = 0;
    file.flush();
    FUZZ_CHECK(file.setFileTime(QDateTime::fromMSecsSinceEpoch(++count * 1000), QFileDevice::FileModificationTime));
    file.close();

    UIThemeSpec theme(UIThemeSpec::Blue);
    theme.load(*g_path);
    (void)theme.getName();
    return 0;
}
