#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where the locker's serial code comes from, in order of precedence: the
// command-line option, the "serial_code" file of the working directory, the
// Raspberry Pi lines of the processor information, the Linux machine id.
namespace SerialCode {

inline constexpr const char kSerialCodeFile[] = "serial_code";
inline constexpr const char kCpuInfoFile[] = "/proc/cpuinfo";
inline constexpr const char kMachineIdFile[] = "/etc/machine-id";

// The raw inputs; an empty optional is a source that is absent or unreadable.
struct Sources
{
    std::optional<QString> option;
    std::optional<QByteArray> serialCodeFile;
    // Why a "serial_code" file that is there could not be read; else empty.
    QString serialCodeFileError;
    std::optional<QByteArray> cpuInfo;
    std::optional<QByteArray> machineId;
};

// The "Hardware" and "Serial" values of a processor-information text; the
// last line of each kind wins.
struct CpuInfo
{
    std::optional<QString> hardware;
    std::optional<QString> serial;
};
CpuInfo parseCpuInfo(const QByteArray &text);

// The serial code the sources give. An empty result means the locker has
// none: an empty "serial_code" file stops the search there.
QString resolve(const Sources &sources);

// Reads a whole file; empty optional when it cannot be opened. `error` then
// tells why, unless there is no file of that name at all.
std::optional<QByteArray> readFile(const QString &path, QString *error = nullptr);

// Reads the three files at their usual places.
Sources readSources(const std::optional<QString> &option);

} // namespace SerialCode
