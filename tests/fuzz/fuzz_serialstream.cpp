// The serial frame extraction: a byte stream cut at arbitrary points, some
// pieces repeated to overflow the receive buffer, taken as the serial line
// takes it (append a piece, take every frame, bound the rest). Every frame
// runs from a "$" to the next "#" without them; the buffer stays bounded; and
// as long as nothing overflowed, the frames do not depend on where the
// stream was cut.

#include "hardware/hmi/rs232.h"

#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QList>

using VT::HardwareInterface::HMI::Transport::FrameBuffer;

FUZZ_QUIET_INIT

namespace {

void receive(FrameBuffer &buffer, const QByteArray &bytes, QList<QByteArray> *frames)
{
    buffer.append(bytes);
    QByteArray frame;
    while (buffer.take(&frame))
        frames->append(frame);
    buffer.bound();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    FrameBuffer chunked;
    QList<QByteArray> chunkedFrames;
    QByteArray stream;
    while (input.remaining_bytes() > 0) {
        const int repeat = input.ConsumeIntegralInRange<int>(1, 4) == 4 ? input.ConsumeIntegralInRange<int>(1, 200) : 1;
        const std::string piece = input.ConsumeRandomLengthString(256);
        QByteArray chunk;
        for (int i = 0; i < repeat; ++i)
            chunk.append(piece.data(), int(piece.size()));
        receive(chunked, chunk, &chunkedFrames);
        stream.append(chunk);
        FUZZ_CHECK(chunked.size() <= FrameBuffer::maxBytes);
    }
    for (const QByteArray &frame : chunkedFrames)
        FUZZ_CHECK(!frame.contains('#'));

    if (stream.size() <= FrameBuffer::maxBytes) {
        FrameBuffer whole;
        QList<QByteArray> wholeFrames;
        receive(whole, stream, &wholeFrames);
        FUZZ_CHECK(wholeFrames == chunkedFrames);
        FUZZ_CHECK(whole.size() == chunked.size());
    }
    return 0;
}
