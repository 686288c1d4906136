/*
 * Gathers the inputs for the serial code and picks one of them. readSources fills a Sources record
 * from the option and three files. resolve then walks that record in order of precedence, and
 * calls parseCpuInfo only when it reaches the processor-information text.
 */
#include "app/serialcode.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

namespace SerialCode {

namespace {

// Cuts the value at its first NUL byte, if there is one, then trims whitespace; for example "
// 1234\0xy" gives "1234".
QString cpuInfoValue(const QByteArray &part)
{
    const int nul = part.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? part : part.left(nul)).trimmed();
}

} // namespace

CpuInfo parseCpuInfo(const QByteArray &text)
{
    CpuInfo info;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        // Splitting at every colon keeps only the piece between the first and second colon, so a
        // value that itself holds a colon is cut there.
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 2)
            continue;
        // Keys are matched by prefix, so the padding after the key name on each line does not
        // matter.
        if (parts.at(0).startsWith("Hardware"))
            info.hardware = cpuInfoValue(parts.at(1));
        else if (parts.at(0).startsWith("Serial"))
            info.serial = cpuInfoValue(parts.at(1));
    }
    return info;
}

QString resolve(const Sources &sources)
{
    // An option that is set wins even when it is empty.
    if (sources.option)
        return *sources.option;
    if (sources.serialCodeFile)
        return QString::fromUtf8(*sources.serialCodeFile).trimmed();
    if (sources.cpuInfo) {
        const CpuInfo cpu = parseCpuInfo(*sources.cpuInfo);
        // Both lines are needed. For example, Hardware "BCM2835" with a serial of "00ab" gives
        // "RPI:00ab"; any other hardware family falls through to the machine id.
        if (cpu.hardware && cpu.serial) {
            if (cpu.hardware->startsWith(QLatin1String("BCM27")))
                return QStringLiteral("RPI:") + *cpu.serial;
            if (cpu.hardware->startsWith(QLatin1String("BCM28")))
                return QStringLiteral("RPI3:") + *cpu.serial;
        }
    }
    if (sources.machineId)
        return QStringLiteral("LinuxMachineId:") + QString::fromUtf8(*sources.machineId).trimmed();
    return QString();
}

std::optional<QByteArray> readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file leaves error untouched, so callers can tell an absent file from a read
        // failure.
        if (error && QFileInfo::exists(path))
            *error = file.errorString();
        return std::nullopt;
    }
    // readAll reads to the end also where the size is unknown (/proc).
    return file.readAll();
}

Sources readSources(const std::optional<QString> &option)
{
    Sources sources;
    sources.option = option;
    // All three are read whatever the option says.
    sources.machineId = readFile(QString::fromLatin1(kMachineIdFile));
    sources.serialCodeFile = readFile(QString::fromLatin1(kSerialCodeFile), &sources.serialCodeFileError);
    sources.cpuInfo = readFile(QString::fromLatin1(kCpuInfoFile));
    return sources;
}

} // namespace SerialCode
