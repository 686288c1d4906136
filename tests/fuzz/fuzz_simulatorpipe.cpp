// The simulator pipe's lines, as a person or tools/simulate writes them: a
// line is one command or refused with a reason. A card's frame decodes to
// the same card; a board frame is one frame; a tap stays within its bounds;
// and a screenshot's name, whether from a line or given as it is, only ever
// leads to a new or regular file inside the working directory, never
// through a link, into a folder outside it, or onto a pipe or a folder.

#include "hardware/hmi/response.h"
#include "sim/simulatorfifo.h"

#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using VT::HardwareInterface::HMI::Response;
using VT::HardwareInterface::HMI::RFIDAsyncMessage;
using VT::HardwareInterface::HMI::SimulatorFifo;

namespace {

// The working directory: a folder, a regular file, and what a name must
// never lead to: a link to a folder outside, a link to a file, a folder
// and a pipe named like screenshots.
QString *g_base = nullptr;

void makeWorkingDirectory(const QString &base, const QString &outside)
{
    const QDir dir(base);
    FUZZ_CHECK(dir.mkpath(QStringLiteral("shots/day")));
    QFile file(dir.filePath(QStringLiteral("old.png")));
    FUZZ_CHECK(file.open(QIODevice::WriteOnly));
    file.close();
    FUZZ_CHECK(QFile::link(outside, dir.filePath(QStringLiteral("out"))));
    FUZZ_CHECK(QFile::link(dir.filePath(QStringLiteral("old.png")), dir.filePath(QStringLiteral("link.png"))));
    FUZZ_CHECK(dir.mkpath(QStringLiteral("folder.png")));
    FUZZ_CHECK(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.png"))).constData(), 0600) == 0);
}

void checkTarget(const QString &name)
{
    QString reason;
    const std::optional<QString> target = SimulatorFifo::screenshotTarget(name, *g_base, &reason);
    if (!target) {
        FUZZ_CHECK(!reason.isEmpty());
        return;
    }
    FUZZ_CHECK(target->endsWith(QLatin1String(".png")));
    const QString folder = QFileInfo(QFileInfo(*target).absolutePath()).canonicalFilePath();
    FUZZ_CHECK(folder == *g_base || folder.startsWith(*g_base + QLatin1Char('/')));
    struct stat entry;
    if (::lstat(QFile::encodeName(*target).constData(), &entry) == 0)
        FUZZ_CHECK(S_ISREG(entry.st_mode));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::quiet();
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir outside;
    static QTemporaryDir base;
    FUZZ_CHECK(outside.isValid() && base.isValid());
    static QString canonical = QFileInfo(base.path()).canonicalFilePath();
    g_base = &canonical;
    makeWorkingDirectory(canonical, outside.path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), int(size));
    QString reason;
    const std::optional<SimulatorFifo::Command> command = SimulatorFifo::parseLine(line, &reason);
    checkTarget(QString::fromUtf8(line));
    if (!command) {
        FUZZ_CHECK(!reason.isEmpty());
        return 0;
    }
    FUZZ_CHECK(line.size() <= SimulatorFifo::kMaxLine);
    switch (command->kind) {
    case SimulatorFifo::Command::Frame: {
        const QByteArray &frame = command->frame;
        FUZZ_CHECK(!frame.isEmpty() && frame.size() <= 256 && !frame.contains('$') && !frame.contains('#'));
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.at(0) == "card") {
            const std::unique_ptr<Response> decoded = Response::decode(frame);
            const auto *card = dynamic_cast<const RFIDAsyncMessage *>(decoded.get());
            FUZZ_CHECK(card && card->cardNumber() == words.at(1).toLongLong());
        }
        break;
    }
    case SimulatorFifo::Command::Screenshot:
        FUZZ_CHECK(!command->file.isEmpty() && command->file.size() <= SimulatorFifo::kMaxPath);
        checkTarget(command->file);
        break;
    case SimulatorFifo::Command::Tap:
        FUZZ_CHECK(command->x >= 0 && command->x <= SimulatorFifo::kMaxCoordinate);
        FUZZ_CHECK(command->y >= 0 && command->y <= SimulatorFifo::kMaxCoordinate);
        break;
    }
    return 0;
}
