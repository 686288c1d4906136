#pragma once

#include "hardware/hmi/itransport.h"
#include "tests/support/logcapture.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// A transport held in memory: it records what is written, and the test
// delivers the board's frames with next().
class MemoryTransport : public VT::HardwareInterface::HMI::ITransport
{
public:
    void write(const QByteArray &bytes) override
    {
        written << bytes;
        if (onWrite)
            onWrite(bytes);
    }

    QList<QByteArray> written;
    std::function<void(const QByteArray &)> onWrite;
};
