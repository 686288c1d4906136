// Frame texts of the requests, decoding of every reply and asynchronous
// message, the malformed frames, and the number parsers the decoders use.

#include "hardware/hmi/exceptions.h"
#include "hardware/hmi/itransport.h"
#include "hardware/modbus/modbus.h"
#include "hardware/hmi/request.h"
#include "hardware/hmi/response.h"
#include "hardware/hmi/textparsers.h"
#include "tests/hardware/hmi/hmitestsupport.h"

#include <QtTest>

#include <functional>
#include <map>
#include <stdexcept>

using namespace VT::HardwareInterface;
using namespace VT::HardwareInterface::HMI;

namespace {

// Reply ADU with its CRC appended, as hexadecimal text.
QByteArray replyAduHex(const QByteArray &body)
{
    // The CRC is computed over the raw body bytes rather than their hex text, so the two appended
    // bytes match a CRC taken over the unpacked ADU.
    const int crc = Modbus::calc_data_crc(body.constData(), body.constData() + body.size());
    QByteArray adu = body;
    // Low CRC byte first, then the high byte, the same order the expected no-data Modbus request
    // text uses.
    adu.append(char(crc & 0xFF));
    adu.append(char((crc >> 8) & 0xFF));
    // The whole ADU goes out as uppercase hex; a decode row lowers it again to show that case does
    // not matter to the decoder.
    return adu.toHex().toUpper();
}

// Converts each byte array through Latin-1 so decoded argument lists can be compared with
// QStringList rows; an empty input gives an empty list.
QStringList texts(const QList<QByteArray> &list)
{
    QStringList result;
    for (const QByteArray &item : list)
        result << QString::fromLatin1(item);
    return result;
}

// The most derived class of a decoded frame and what it carries.
QString describe(const Response &r, QStringList *detail)
{
    // A dynamic_cast also succeeds for any class derived from its target, so each class must be
    // tried before its bases for the reported name to be the most derived one.
    if (auto m = dynamic_cast<const RFIDAsyncMessage *>(&r)) {
        *detail = QStringList{QString::number(m->cardNumber())};
        return "RFIDAsyncMessage";
    }
    if (auto m = dynamic_cast<const AsyncButtonResponse *>(&r)) {
        *detail = QStringList{QString::number(m->button()), QString::number(int(m->buttonStatus()))};
        return "AsyncButtonResponse";
    }
    if (auto m = dynamic_cast<const CharTerminalAsyncMessage *>(&r)) {
        *detail = QStringList{QString::fromLatin1(m->address()), QString::fromLatin1(m->command()), QString::fromLatin1(m->data())};
        return "CharTerminalAsyncMessage";
    }
    // The data bytes appear as lowercase hex from toHex, so expected rows write their digits in
    // lower case.
    if (auto m = dynamic_cast<const ModbusAsyncMessage *>(&r)) {
        *detail = QStringList{QString::number(m->addr), QString::number(m->func), QString::number(m->e_code),
                   QString::fromLatin1(m->data.toHex())};
        return "ModbusAsyncMessage";
    }
    // Door state and firmware reset events are tried ahead of the plain AsyncResponse check, so
    // the generic name is reported only for frames neither of them claims.
    if (auto m = dynamic_cast<const DoorStateAsyncResponse *>(&r)) {
        *detail = texts(m->arguments());
        return "DoorStateAsyncResponse";
    }
    if (auto m = dynamic_cast<const FirmwareResetAsyncResponse *>(&r)) {
        *detail = texts(m->arguments());
        return "FirmwareResetAsyncResponse";
    }
    if (auto m = dynamic_cast<const AsyncResponse *>(&r)) {
        *detail = texts(m->arguments());
        return "AsyncResponse";
    }
    // Only the values after the echoed field are listed, so the detail is empty both when no value
    // field follows and when only the echo does.
    if (auto m = dynamic_cast<const GetResponse *>(&r)) {
        *detail = texts(m->values());
        return "GetResponse";
    }
    if (dynamic_cast<const SetResponse *>(&r)) {
        *detail = QStringList{};
        return "SetResponse";
    }
    if (auto m = dynamic_cast<const BoardInfoResponse *>(&r)) {
        *detail = QStringList{m->version()};
        return "BoardInfoResponse";
    }
    // For unknown commands every field of the frame is listed, version and type included.
    if (auto m = dynamic_cast<const UnknownCommandResponse *>(&r)) {
        *detail = texts(m->fields());
        return "UnknownCommandResponse";
    }
    if (dynamic_cast<const CharTerminalResponse *>(&r)) {
        *detail = QStringList{};
        return "CharTerminalResponse";
    }
    // A synchronous Modbus acknowledgement reports a zero address, function and exception code and
    // empty data.
    if (auto m = dynamic_cast<const ModbusResponse *>(&r)) {
        *detail = QStringList{QString::number(m->addr), QString::number(m->func), QString::number(m->e_code),
                   QString::fromLatin1(m->data.toHex())};
        return "ModbusResponse";
    }
    // No row expects this name, so reaching it makes the class comparison fail.
    return "Response";
}

using RequestFactory = std::function<std::unique_ptr<Request>()>;

// The subclass constructors set no sequence, so it is written after construction; ownership passes
// through unchanged.
std::unique_ptr<Request> withSequence(std::unique_ptr<Request> request, int sequence)
{
    request->sequence = sequence;
    return request;
}

const std::map<QString, RequestFactory> &requestFactories()
{
    // Row names map to factories because a QTest data column cannot hold a callable; the
    // function-local static map is built once, on first use. The reset row shows the text order:
    // Request(0, 5, 12, 100, 0) gives "$0,5,12,0,100#", so the device comes before the register.
    static const std::map<QString, RequestFactory> factories = {
        {"reset", [] { return std::make_unique<Request>(0, 5, 12, 100, 0); }},
        {"set", [] {
             // Register 4 and device 7 are written as "7,4", then the data "2" as a last field.
             auto r = std::make_unique<Request>(0, 1, 3, 4, 7);
             r->setData("2", 1);
             return r;
         }},
        {"set data to first zero", [] {
             auto r = std::make_unique<Request>(0, 1, 3, 4, 7);
             // The literal is split so that \0 is not read together with the following digits as
             // one octal escape; the expected text "12" shows the data is kept only up to its
             // first zero byte even though five bytes are passed.
             r->setData("12\0" "34", 5);
             return r;
         }},
        {"set data cleared", [] {
             auto r = std::make_unique<Request>(0, 1, 3, 4, 7);
             r->setData("2", 1);
             // A null pointer with length 0 clears the earlier data, and the text then ends after
             // the register with no trailing comma.
             r->setData(nullptr, 0);
             return r;
         }},
        {"get", [] { return std::make_unique<Request>(0, 2, 1, 3, 0); }},
        {"board info", [] { return withSequence(std::make_unique<BoardInfoRequest>(), 1); }},
        {"modbus firmware version", [] {
             Modbus::Request m;
             m.addr = 0x01;
             m.func = 0x64;
             m.data = QByteArray::fromHex("00010211");
             // The expected text is the ADU as uppercase hex: address, function code, data, then
             // the four hex digits of the CRC.
             return withSequence(std::make_unique<ModbusRequest>(m), 5);
         }},
        {"modbus no data", [] {
             Modbus::Request m;
             m.addr = 0x01;
             m.func = 0x03;
             // The sequence 65535 is written in decimal as it stands; with no data the ADU is only
             // address, function and CRC.
             return withSequence(std::make_unique<ModbusRequest>(m), 65535);
         }},
        {"debug", [] { return withSequence(std::make_unique<DebugRequest>("$0,7,9999,1#"), 42); }},
        {"stall", [] { return withSequence(std::make_unique<StallRequest>(), 7); }},
        {"stall flag on a base request", [] {
             auto r = std::make_unique<Request>(0, 2, 1, 3, 0);
             // The expected text for this row is empty, while StallRequest still yields
             // "$0,0,7,0#", so the flag alone does not produce the stall frame.
             r->isStall = true;
             return r;
         }},
        {"display message flag set", [] {
             // With the flag true the text field is written as 0 and the message as hex of its
             // bytes; the clear row writes 1 and leaves an empty field after the comma.
             return withSequence(std::make_unique<DisplayMessageRequest>(3, 4, "Hi", true, 30), 2);
         }},
        {"display message flag clear", [] {
             return withSequence(std::make_unique<DisplayMessageRequest>(3, 4, "", false, 30), 2);
         }},
        {"display content one line", [] {
             // One short line is padded to 16 characters, and three blank lines of 16 follow, so
             // 64 characters always go out as 128 hex digits.
             return withSequence(std::make_unique<DisplayContentRequest>(9, QStringList{"AB"}, 31), 2);
         }},
        {"display content long lines", [] {
             // The first line is cut to 16 characters, the empty one becomes 16 blanks, and the
             // fifth line is dropped because only four lines are sent.
             return withSequence(std::make_unique<DisplayContentRequest>(
                                     9, QStringList{"0123456789abcdefXYZ", "", "x", "y", "dropped"}, 31),
                                 2);
         }},
    };
    return factories;
}

} // namespace

class TestHmiMessages : public QObject
{
    Q_OBJECT

private slots:
    void requestTexts_data();
    void requestTexts();
    void requestFields();
    void modbusRequestTooLong();

    void decode_data();
    void decode();
    void decodeErrors_data();
    void decodeErrors();
    void exceptionTexts_data();
    void exceptionTexts();
    void parserRegistries();

    void numberParsers_data();
    void numberParsers();
    void hexToAsciiText_data();
    void hexToAsciiText();

    void maskedForLog_data();
    void maskedForLog();
};

// Each row names a factory and the exact text its bytes() must produce.
void TestHmiMessages::requestTexts_data()
{
    QTest::addColumn<QString>("factory");
    QTest::addColumn<QString>("expected");

    // Sixteen blanks in hex, the form of one empty display line.
    const QString blanks16 = QString("20").repeated(16);
    QTest::newRow("reset") << "reset" << "$0,5,12,0,100#";
    QTest::newRow("set") << "set" << "$0,1,3,7,4,2#";
    QTest::newRow("set data to first zero") << "set data to first zero" << "$0,1,3,7,4,12#";
    QTest::newRow("set data cleared") << "set data cleared" << "$0,1,3,7,4#";
    QTest::newRow("get") << "get" << "$0,2,1,0,3#";
    QTest::newRow("board info") << "board info" << "$0,4,1,0#";
    QTest::newRow("modbus firmware version") << "modbus firmware version" << "$0,20,5,016400010211E0AE#";
    // The CRC for the data-less ADU is computed here and not written out, so the row needs no
    // hard-coded check digits.
    QTest::newRow("modbus no data") << "modbus no data" << "$0,20,65535,0103" + QString::fromLatin1(
        [] {
            const char adu[] = {0x01, 0x03};
            const int crc = Modbus::calc_data_crc(adu, adu + 2);
            QByteArray b;
            b.append(char(crc & 0xFF));
            b.append(char(crc >> 8));
            return b.toHex().toUpper();
        }()) + "#";
    QTest::newRow("debug") << "debug" << "$0,7,9999,1#";
    QTest::newRow("stall") << "stall" << "$0,0,7,0#";
    // An empty expected text: bytes() produces nothing for this request.
    QTest::newRow("stall flag on a base request") << "stall flag on a base request" << "";
    QTest::newRow("display message flag set") << "display message flag set" << "$0,30,2,3,4,0,4869#";
    QTest::newRow("display message flag clear") << "display message flag clear" << "$0,30,2,3,4,1,#";
    QTest::newRow("display content one line")
        << "display content one line"
        << "$0,31,2,9,1,2," + QString("4142") + QString("20").repeated(14) + QString("20").repeated(48) + "#";
    QTest::newRow("display content long lines")
        << "display content long lines"
        << "$0,31,2,9,1,2," + QString::fromLatin1(QByteArray("0123456789abcdef").toHex()) + blanks16
               + "78" + QString("20").repeated(15) + "79" + QString("20").repeated(15) + "#";
}

void TestHmiMessages::requestTexts()
{
    QFETCH(QString, factory);
    QFETCH(QString, expected);
    // at() throws std::out_of_range for a name missing from the map, so a mistyped row name fails
    // the test instead of building a wrong request.
    const auto request = requestFactories().at(factory)();
    QCOMPARE(request->bytes(), expected);
}

void TestHmiMessages::requestFields()
{
    // The constructor takes the register before the device.
    const Request get(0, 2, 9, 3, 7);
    QCOMPARE(int(get.version), 0);
    QCOMPARE(int(get.tof), 2);
    QCOMPARE(get.sequence, 9);
    QCOMPARE(int(get.reg), 3);
    QCOMPARE(int(get.device), 7);
    // A fresh request carries no data and neither flag is set.
    QVERIFY(get.data.isEmpty());
    QVERIFY(!get.isStall);
    QVERIFY(!get.expectsAsyncReply);

    Modbus::Request m;
    // A Modbus request always uses frame type 20 and expects its answer as an asynchronous
    // message, which the decode rows with type 99 and async type 20 stand for.
    const ModbusRequest modbus(m);
    QCOMPARE(int(modbus.tof), 20);
    QVERIFY(modbus.expectsAsyncReply);

    // A stall request is type 0 with the stall flag set.
    const StallRequest stall;
    QVERIFY(stall.isStall);
    QCOMPARE(int(stall.tof), 0);

    // The debug text is sent verbatim and is not parsed into the fields, which stay zero.
    const DebugRequest debug("$0,7,0,2#");
    QCOMPARE(int(debug.tof), 0);
    QCOMPARE(debug.sequence, 0);
}

// 252 data bytes plus address, function and two CRC bytes make a 256-byte ADU, written as 512 hex
// digits after "$0,20,0," and before "#".
void TestHmiMessages::modbusRequestTooLong()
{
    Modbus::Request m;
    m.addr = 1;
    m.func = 0x64;
    m.data = QByteArray(252, 'x');
    QCOMPARE(ModbusRequest(m).bytes().size(), QString("$0,20,0,#").size() + 2 * 256);

    // One more byte makes the ADU 257 bytes; construction still succeeds and the error comes only
    // from bytes().
    m.data = QByteArray(253, 'x');
    const ModbusRequest tooLong(m);
    try {
        tooLong.bytes();
        // QFAIL returns from the test, so the catch block is reached only when bytes() throws.
        QFAIL("a 253-byte Modbus request was put into words");
    } catch (const std::logic_error &e) {
        QCOMPARE(QString(e.what()), QString("Modbus request data size must be 252 or lower"));
    }
}

// For synchronous frames the kind column equals the frame type for set, get, character terminal
// and Modbus, and is 0 for board info and unknown command; for asynchronous frames it is the async
// type in the fourth field.
void TestHmiMessages::decode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<int>("tof");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("detail");
    QTest::addColumn<QStringList>("logs");

    const QStringList none;
    // A failed set (status 3) still decodes; the status is only carried, not turned into an
    // exception.
    QTest::newRow("set") << QByteArray("0,1,5,0") << "SetResponse" << 1 << 5 << 0 << 1 << none << none;
    QTest::newRow("set failed") << QByteArray("0,1,5,3") << "SetResponse" << 1 << 5 << 3 << 1 << none << none;
    // The fifth field is echoed and not kept; values start at the sixth field.
    QTest::newRow("get one value") << QByteArray("0,2,6,0,3,1") << "GetResponse" << 2 << 6 << 0 << 2
                                   << QStringList{"1"} << none;
    QTest::newRow("get no value") << QByteArray("0,2,6,0") << "GetResponse" << 2 << 6 << 0 << 2 << none << none;
    QTest::newRow("get echo only") << QByteArray("0,2,6,0,10") << "GetResponse" << 2 << 6 << 0 << 2 << none << none;
    // Empty fields between commas are kept as empty values, not skipped.
    QTest::newRow("get many, empty kept") << QByteArray("0,2,6,0,10,1,,20") << "GetResponse" << 2 << 6 << 0 << 2
                                          << QStringList{"1", "", "20"} << none;
    QTest::newRow("get busy") << QByteArray("0,2,6,240,3") << "GetResponse" << 2 << 6 << 240 << 2 << none << none;
    // Blanks around numbers and a leading plus sign are accepted in numeric fields.
    QTest::newRow("blanks and signs") << QByteArray(" 0, +2, 6 ,0") << "GetResponse" << 2 << 6 << 0 << 2 << none
                                      << none;
    // The board info version is the fifth field as text.
    QTest::newRow("board info") << QByteArray("0,4,7,0,1.2.3") << "BoardInfoResponse" << 4 << 7 << 0 << 0
                                << QStringList{"1.2.3"} << none;
    QTest::newRow("unknown command") << QByteArray("0,0,8,1") << "UnknownCommandResponse" << 0 << 8 << 1 << 0
                                     << QStringList{"0", "0", "8", "1"} << none;
    QTest::newRow("char terminal reply") << QByteArray("0,18,3,0") << "CharTerminalResponse" << 18 << 3 << 0 << 18
                                         << none << none;
    // The synchronous Modbus reply only acknowledges; its address, function, code and data all
    // come out empty or zero.
    QTest::newRow("modbus acknowledgement") << QByteArray("0,20,9,0") << "ModbusResponse" << 20 << 9 << 0 << 20
                                            << QStringList{"0", "0", "0", ""} << none;

    // The card field holds hex digits as ASCII codes; they become the text "0x12", which is parsed
    // in base 16, so 18 results, and "0x00A1" gives 161.
    QTest::newRow("card 18") << QByteArray("0,99,0,15,3132") << "RFIDAsyncMessage" << 99 << 0 << 0 << 15
                             << QStringList{"18"} << none;
    QTest::newRow("card 00A1") << QByteArray("0,99,0,15,30304131") << "RFIDAsyncMessage" << 99 << 0 << 0 << 15
                               << QStringList{"161"} << none;
    // Asynchronous frames do not read the sequence (x is accepted) and report status 0; arguments
    // after the card are ignored.
    QTest::newRow("card, sequence not read") << QByteArray("0,99,x,15,3132,extra") << "RFIDAsyncMessage" << 99 << 0
                                             << 0 << 15 << QStringList{"18"} << none;
    // Sixteen hex digits giving the largest signed 64-bit value; seventeen are rejected in the
    // error rows.
    QTest::newRow("card 64 bit") << QByteArray("0,99,0,15,37464646464646464646464646464646") << "RFIDAsyncMessage"
                                 << 99 << 0 << 0 << 15 << QStringList{"9223372036854775807"} << none;
    QTest::newRow("button pressed") << QByteArray("0,99,0,17,0,1") << "AsyncButtonResponse" << 99 << 0 << 0 << 17
                                    << QStringList{"0", "1"} << none;
    QTest::newRow("button released") << QByteArray("0,99,0,17,1,0") << "AsyncButtonResponse" << 99 << 0 << 0 << 17
                                     << QStringList{"1", "0"} << none;
    QTest::newRow("button other status kept") << QByteArray("0,99,0,17,0,7") << "AsyncButtonResponse" << 99 << 0
                                              << 0 << 17 << QStringList{"0", "7"} << none;
    // The argument splits into a two-character address, a two-character command and the rest as
    // data; extra arguments are ignored.
    QTest::newRow("char terminal input") << QByteArray("0,99,0,18,010231") << "CharTerminalAsyncMessage" << 99 << 0
                                         << 0 << 18 << QStringList{"01", "02", "31"} << none;
    QTest::newRow("char terminal extra args") << QByteArray("0,99,0,18,01023132,zz") << "CharTerminalAsyncMessage"
                                              << 99 << 0 << 0 << 18 << QStringList{"01", "02", "3132"} << none;
    // An async type with no parser still decodes as a generic AsyncResponse with its raw
    // arguments, and logs the line given here.
    QTest::newRow("unknown async type")
        << QByteArray("0,99,0,42,a") << "AsyncResponse" << 99 << 0 << 0 << 42 << QStringList{"a"}
        << QStringList{":: error parsing message, type of frame for async message is not a valid integer"};
    // Frame type 100 carries events: type 10 decodes as door state and type 2 as firmware reset.
    QTest::newRow("door state") << QByteArray("0,100,0,10,5,1") << "DoorStateAsyncResponse" << 100 << 0 << 0 << 10
                                << QStringList{"5", "1"} << none;
    QTest::newRow("firmware reset") << QByteArray("0,100,0,2,0") << "FirmwareResetAsyncResponse" << 100 << 0 << 0
                                    << 2 << QStringList{"0"} << none;

    // QByteArray::fromHex skips characters that are not hex digits, so the blank in the literal
    // has no effect.
    const QByteArray normal = replyAduHex(QByteArray::fromHex("016400010230 01"));
    // Address 1 and function 100 are read from the ADU; the data is every byte after the function
    // code, without the CRC.
    QTest::newRow("modbus reply") << QByteArray("0,99,0,20,") + normal << "ModbusAsyncMessage" << 99 << 0 << 0 << 20
                                  << QStringList{"1", "100", "0", "000102300" "1"} << none;
    QTest::newRow("modbus reply lower case") << QByteArray("0,99,0,20,") + normal.toLower() << "ModbusAsyncMessage"
                                             << 99 << 0 << 0 << 20 << QStringList{"1", "100", "0", "0001023001"}
                                             << none;
    // A function code with the high bit set, as Modbus exception replies use, makes the next byte
    // the exception code and leaves the data empty.
    QTest::newRow("modbus exception reply") << QByteArray("0,99,0,20,") + replyAduHex(QByteArray::fromHex("01E402"))
                                            << "ModbusAsyncMessage" << 99 << 0 << 0 << 20
                                            << QStringList{"1", "228", "2", ""} << none;
}

void TestHmiMessages::decode()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, cls);
    QFETCH(int, tof);
    QFETCH(int, sequence);
    QFETCH(int, status);
    QFETCH(int, kind);
    QFETCH(QStringList, detail);
    QFETCH(QStringList, logs);

    // The log capture must exist before decoding so that lines written during decode are
    // collected.
    LogCapture log;
    const std::unique_ptr<Response> reply = Response::decode(frame);
    // Checked before dereferencing, since the later comparisons all use the reply.
    QVERIFY(reply);
    QStringList got;
    QCOMPARE(describe(*reply, &got), cls);
    QCOMPARE(reply->tof(), tof);
    QCOMPARE(reply->sequence(), sequence);
    QCOMPARE(reply->status(), status);
    QCOMPARE(reply->kind(), kind);
    // Only frame types 99 and 100 count as asynchronous.
    QCOMPARE(reply->isAsync(), tof == 99 || tof == 100);
    QCOMPARE(got, detail);
    QCOMPARE(log.lines(), logs);
}

void TestHmiMessages::decodeErrors_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("logs");

    const QString ims = "InvalidMessageStructure";
    const QString imsText = "message is not properly formatted";
    const QStringList none;
    // Each log text is compared exactly as the decoder writes it.
    const QStringList noComma{":: error parsing message, invalid message message format"};
    const QStringList badValue{":: invalid protocol message, unexpected argument value"};

    // Frames with no comma are rejected before any field is parsed.
    QTest::newRow("empty") << QByteArray() << ims << imsText << noComma;
    QTest::newRow("no comma") << QByteArray("0") << ims << imsText << noComma;
    // Each known frame type needs a minimum field count (four for set, get and Modbus, five for
    // board info); a short frame logs the type's own line.
    QTest::newRow("set too short") << QByteArray("0,1,5") << ims << imsText
                                   << QStringList{"'set' message is not properly formatted"};
    QTest::newRow("get too short") << QByteArray("0,2,6") << ims << imsText
                                   << QStringList{"'get' message is not properly formatted"};
    QTest::newRow("board info too short") << QByteArray("0,4,7,0") << ims << imsText
                                          << QStringList{"'boardinfo' message is not properly formatted"};
    QTest::newRow("modbus too short") << QByteArray("0,20,1") << ims << imsText
                                      << QStringList{"'modbus' message is not properly formatted"};
    // These two types reject short frames without logging.
    QTest::newRow("unknown command too short") << QByteArray("0,0,1") << ims << imsText << none;
    QTest::newRow("char terminal reply too short") << QByteArray("0,18,1") << ims << imsText << none;
    // Any version other than 0 throws UnsupportedVersionException, and the text carries the
    // number, negatives included.
    QTest::newRow("version 1") << QByteArray("1,1,5,0") << "UnsupportedVersionException"
                               << "unsupported CommandProcessor version: 1" << none;
    QTest::newRow("version -3") << QByteArray("-3,1,5,0") << "UnsupportedVersionException"
                                << "unsupported CommandProcessor version: -3" << none;
    // An invalid type of frame is reported even though the version 1 would also be refused, so the
    // type is parsed before the version is checked.
    QTest::newRow("tof read before version") << QByteArray("1,x,5,0") << ims << imsText << badValue;
    QTest::newRow("version not a number") << QByteArray("x,1,5,0") << ims << imsText << badValue;
    const QString tofText = "type of frame not supported";
    // Types 9 and 7 have no reply parser; 7 is the debug request type, which gets no decoded
    // reply.
    QTest::newRow("tof without parser") << QByteArray("0,9,5,0") << "TOFNotSupported" << tofText
                                        << QStringList{":: error parsing message, type of frame is not a valid integer"};
    QTest::newRow("raw command tof") << QByteArray("0,7,5,0") << "TOFNotSupported" << tofText
                                     << QStringList{":: error parsing message, type of frame is not a valid integer"};
    QTest::newRow("sequence not a number") << QByteArray("0,1,x,0") << ims << imsText << badValue;
    QTest::newRow("status not a number") << QByteArray("0,2,1,ok,3") << ims << imsText << badValue;
    // A status too large for 32 bits fails like a non-number.
    QTest::newRow("status out of range") << QByteArray("0,2,1,99999999999,3") << ims << imsText << badValue;
    // Asynchronous frames need a fifth field for their arguments.
    QTest::newRow("async too short") << QByteArray("0,99,0,15") << ims << imsText << none;
    QTest::newRow("async type not a number") << QByteArray("0,99,0,x,1") << ims << imsText << badValue;
    // The card must be a non-empty, even-length run of hex digits of at most 16 digits and must
    // not give zero.
    QTest::newRow("card odd length") << QByteArray("0,99,0,15,313") << ims << imsText << badValue;
    QTest::newRow("card zero") << QByteArray("0,99,0,15,30") << ims << imsText << badValue;
    QTest::newRow("card empty") << QByteArray("0,99,0,15,") << ims << imsText << badValue;
    QTest::newRow("card not hex") << QByteArray("0,99,0,15,zz31") << ims << imsText << badValue;
    QTest::newRow("card too long") << QByteArray("0,99,0,15,3130303030303030303030303030303030") << ims << imsText
                                   << badValue;
    // A button message needs both the button and its status.
    QTest::newRow("button one argument") << QByteArray("0,99,0,17,0") << ims << imsText << none;
    QTest::newRow("button status not a number") << QByteArray("0,99,0,17,0,x") << ims << imsText << badValue;
    // Four characters leave no data and seven leave an odd count; both are rejected.
    QTest::newRow("char terminal four chars") << QByteArray("0,99,0,18,0102") << ims << imsText << badValue;
    QTest::newRow("char terminal seven chars") << QByteArray("0,99,0,18,0102311") << ims << imsText << badValue;
    // A Modbus async message takes exactly one argument.
    QTest::newRow("modbus two arguments") << QByteArray("0,99,0,20,01,02") << ims << imsText << badValue;
    // Event frames need an argument and a known numeric type; these errors throw without logging,
    // unlike a non-numeric async type under type 99.
    QTest::newRow("event without argument") << QByteArray("0,100,0,2") << ims << imsText << none;
    QTest::newRow("event of unknown type") << QByteArray("0,100,0,7,0") << ims << imsText << none;
    QTest::newRow("event type not a number") << QByteArray("0,100,0,x,0") << ims << imsText << none;
    // ADU faults surface as std::runtime_error, not as InvalidMessageStructure; two bytes are
    // below the four-byte minimum.
    QTest::newRow("modbus reply too short") << QByteArray("0,99,0,20,0164") << "runtime_error"
                                            << "Invalid Modbus ADU msg size, min 4 required" << none;
    QByteArray badCrc = replyAduHex(QByteArray::fromHex("0164000102300" "1"));
    // The last hex digit is switched between '0' and '1' (any other digit becomes '0'), so it
    // always changes while the text stays valid hex.
    badCrc[badCrc.size() - 1] = badCrc.at(badCrc.size() - 1) == '0' ? '1' : '0';
    QTest::newRow("modbus reply bad crc") << QByteArray("0,99,0,20,") + badCrc << "runtime_error"
                                          << "Invalid Modbus CRC value" << none;
}

void TestHmiMessages::decodeErrors()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, error);
    QFETCH(QString, text);
    QFETCH(QStringList, logs);

    LogCapture log;
    QString caught;
    QString what;
    // If decode returns normally, "nothing" is recorded and the comparison with the expected class
    // fails.
    try {
        Response::decode(frame);
        caught = "nothing";
    } catch (VT::nrv::InvalidMessageStructure &e) {
        // The three protocol exceptions are caught by name before std::runtime_error, so each is
        // reported as itself whatever its base class is.
        caught = "InvalidMessageStructure";
        what = e.what();
    } catch (VT::nrv::TOFNotSupported &e) {
        caught = "TOFNotSupported";
        what = e.what();
    } catch (VT::nrv::UnsupportedVersionException &e) {
        caught = "UnsupportedVersionException";
        what = e.what();
    } catch (const std::runtime_error &e) {
        caught = "runtime_error";
        what = e.what();
    } catch (const std::exception &e) {
        caught = QString("other: ") + e.what();
    }
    QCOMPARE(caught, error);
    QCOMPARE(what, text);
    QCOMPARE(log.lines(), logs);

    // A handler that knows only the standard class reads the same text.
    QString standard;
    // The second decode goes through std::exception only; a what() that did not override the
    // virtual one would give a different text here.
    try {
        Response::decode(frame);
    } catch (const std::exception &e) {
        standard = e.what();
    }
    QCOMPARE(standard, text);
}

void TestHmiMessages::exceptionTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("standard");

    // Binding each exception to a std::exception reference calls what() through the base, as a
    // generic handler would.
    auto row = [](const char *name, auto &&e) {
        const std::exception &base = e;
        QTest::newRow(name) << QString(e.what()) << QString(base.what());
    };
    row("InvalidMessageStructure", VT::nrv::InvalidMessageStructure());
    row("TOFNotSupported", VT::nrv::TOFNotSupported());
    row("UnsupportedVersionException", VT::nrv::UnsupportedVersionException(7));
    row("NoEnoughData", VT::nrv::NoEnoughData());
    row("MessageTypeNotSupported", VT::nrv::MessageTypeNotSupported());
}

void TestHmiMessages::exceptionTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, standard);
    QVERIFY(!text.isEmpty());
    // "std::exception" is the text a what() left at the standard default can return, so it marks
    // an exception with no text of its own.
    QVERIFY(text != "std::exception");
    QCOMPARE(standard, text);
}

void TestHmiMessages::parserRegistries()
{
    // A decode runs first so that registries filled on first use are populated before their sizes
    // are checked.
    Response::decode("0,1,1,0");
    // Exactly eight frame types have parsers; 7 and 9 are absent, matching the TOFNotSupported
    // rows.
    QCOMPARE(Response::msgParsers.size(), std::size_t(8));
    for (int tof : {0, 1, 2, 4, 18, 20, 99, 100})
        QVERIFY2(Response::msgParsers.count(tof) == 1, qPrintable(QString::number(tof)));
    Response::decode("0,99,0,17,0,1");
    // Four async types have parsers; the event types of frame type 100 are not in this registry.
    QCOMPARE(AsyncResponse::msgAsyncParsers.size(), std::size_t(4));
    for (int type : {15, 17, 18, 20})
        QVERIFY2(AsyncResponse::msgAsyncParsers.count(type) == 1, qPrintable(QString::number(type)));
}

void TestHmiMessages::numberParsers_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("expected"); // the value, or the exception's text

    // The 32-bit parsers report "not a valid integer" and the 64-bit ones "not a valid long
    // integer".
    QTest::newRow("int32") << "getInt32" << "42" << 10 << "42";
    QTest::newRow("int32 blanks and sign") << "getInt32" << " -42 " << 10 << "-42";
    QTest::newRow("int32 hex") << "getInt32" << "ff" << 16 << "255";
    QTest::newRow("int32 empty") << "getInt32" << "" << 10 << "not a valid integer";
    QTest::newRow("int32 letters") << "getInt32" << "4a" << 10 << "not a valid integer";
    // Blanks are trimmed only at the ends; a blank inside the digits is rejected.
    QTest::newRow("int32 inner blank") << "getInt32" << "4 2" << 10 << "not a valid integer";
    QTest::newRow("int32 overflow") << "getInt32" << "2147483648" << 10 << "not a valid integer";
    // getUInt32 accepts the signed 32-bit range and converts it, so -1 becomes 4294967295 and
    // values above the signed maximum are rejected.
    QTest::newRow("uint32 is the signed conversion") << "getUInt32" << "-1" << 10 << "4294967295";
    QTest::newRow("uint32 above int") << "getUInt32" << "4294967295" << 10 << "not a valid integer";
    QTest::newRow("int64") << "getInt64" << "-9223372036854775808" << 10 << "-9223372036854775808";
    // In base 16 a 0x prefix is accepted, which the card decoding relies on.
    QTest::newRow("int64 hex prefix") << "getInt64" << "0x00A1" << 16 << "161";
    QTest::newRow("int64 bad") << "getInt64" << "x" << 10 << "not a valid long integer";
    QTest::newRow("uint64") << "getUInt64" << "18446744073709551615" << 10 << "18446744073709551615";
    // Unlike the 32-bit form, getUInt64 rejects a minus sign.
    QTest::newRow("uint64 negative") << "getUInt64" << "-1" << 10 << "not a valid long integer";
}

void TestHmiMessages::numberParsers()
{
    QFETCH(QString, function);
    QFETCH(QString, input);
    QFETCH(int, base);
    QFETCH(QString, expected);

    // Both the text and the byte-array forms must agree.
    for (int form = 0; form < 2; ++form) {
        // Form 0 calls the QString overload and form 1 the byte-array overload with the same
        // Latin-1 text.
        const QByteArray bytes = input.toLatin1();
        QString got;
        try {
            if (function == "getInt32")
                got = QString::number(form ? getInt32(bytes, base) : getInt32(input, base));
            else if (function == "getUInt32")
                got = QString::number(form ? getUInt32(bytes, base) : getUInt32(input, base));
            else if (function == "getInt64")
                got = QString::number(form ? getInt64(bytes, base) : getInt64(input, base));
            else
                got = QString::number(form ? getUInt64(bytes, base) : getUInt64(input, base));
        } catch (const std::invalid_argument &e) {
            // Only std::invalid_argument is caught; any other exception escapes and fails the
            // test.
            got = e.what();
        }
        QCOMPARE(got, expected);
    }
}

void TestHmiMessages::hexToAsciiText_data()
{
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<QString>("expected");

    // Each pair of hex digits becomes one character, and the result is prefixed with "0x".
    QTest::newRow("12") << QByteArray("3132") << QString("0x12");
    QTest::newRow("00A1") << QByteArray("30304131") << QString("0x00A1");
    // An empty input gives only the prefix.
    QTest::newRow("empty") << QByteArray() << QString("0x");
    // A pair that is not hex yields a zero character in place of failing.
    QTest::newRow("not hex gives 0") << QByteArray("zz41") << QString("0x") + QChar(0) + "A";
    QTest::newRow("upper and lower case") << QByteArray("4a6B") << QString("0xJk");
}

void TestHmiMessages::hexToAsciiText()
{
    QFETCH(QByteArray, digits);
    QFETCH(QString, expected);
    QCOMPARE(hexToAscii(digits), expected);
}

void TestHmiMessages::maskedForLog_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("logged");

    // Well-formed replies are shown whole.
    QTest::newRow("set") << QByteArray("0,1,65535,255") << QByteArray("0,1,65535,255");
    // Sequence 0 and the maximum 65535 are both accepted as well formed.
    QTest::newRow("sequence 0") << QByteArray("0,1,0,0") << QByteArray("0,1,0,0");
    QTest::newRow("unknown command") << QByteArray("0,0,12345,1") << QByteArray("0,0,12345,1");
    QTest::newRow("character terminal") << QByteArray("0,18,12345,0") << QByteArray("0,18,12345,0");
    QTest::newRow("modbus") << QByteArray("0,20,12345,0") << QByteArray("0,20,12345,0");
    QTest::newRow("failed read") << QByteArray("0,2,12345,1") << QByteArray("0,2,12345,1");
    // A register-10 read may have no values, shown here as one empty field.
    QTest::newRow("read of no values") << QByteArray("0,2,12345,0,10,") << QByteArray("0,2,12345,0,10,");
    QTest::newRow("read of addresses") << QByteArray("0,2,12345,0,10,1,20,255,0")
                                       << QByteArray("0,2,12345,0,10,1,20,255,0");
    // Register 11 values are four hex digits, and register 8 holds a version text.
    QTest::newRow("read of a temperature") << QByteArray("0,2,12345,0,11,ffe0") << QByteArray("0,2,12345,0,11,ffe0");
    QTest::newRow("read of a temperature of digits") << QByteArray("0,2,12345,0,11,0190")
                                                     << QByteArray("0,2,12345,0,11,0190");
    QTest::newRow("read of a version") << QByteArray("0,2,12345,0,8,v10.2_rc+3")
                                       << QByteArray("0,2,12345,0,8,v10.2_rc+3");
    QTest::newRow("board info") << QByteArray("0,4,12345,0,1.2.3-beta") << QByteArray("0,4,12345,0,1.2.3-beta");

    // Any other frame: its first two fields, its field count and its length.
    QTest::newRow("card") << QByteArray("0,99,0,15,30304131") << QByteArray("0,99,... (5 fields, 18 bytes)");
    // A field with surrounding blanks makes the frame not well formed, and the frame count and
    // byte length still cover the whole input.
    QTest::newRow("card, blanks in numbers") << QByteArray("0, 99,0,15 ,31323334")
                                             << QByteArray("0, 99,... (5 fields, 20 bytes)");
    QTest::newRow("button") << QByteArray("0,99,0,17,0,1") << QByteArray("0,99,... (6 fields, 13 bytes)");
    QTest::newRow("door event") << QByteArray("0,100,0,10,5,1") << QByteArray("0,100,... (6 fields, 14 bytes)");
    // A value under register 15 is not one of the shown forms, so the frame is masked.
    QTest::newRow("long value") << QByteArray("0,2,12345,0,15,31323334") << QByteArray("0,2,... (6 fields, 23 bytes)");
    // In a board info version, a run of five hex letters or of five digits in total leads to
    // masking.
    QTest::newRow("long hexadecimal run") << QByteArray("0,4,12345,0,1.abcde")
                                          << QByteArray("0,4,... (5 fields, 19 bytes)");
    QTest::newRow("five digits in a version") << QByteArray("0,4,12345,0,10.2.15")
                                              << QByteArray("0,4,... (5 fields, 19 bytes)");
    QTest::newRow("two values, one a text") << QByteArray("0,2,12345,0,8,1.2,3")
                                            << QByteArray("0,2,... (7 fields, 19 bytes)");
    // In a register-10 list every value must be a non-empty number up to 255.
    QTest::newRow("list with a value over 255") << QByteArray("0,2,12345,0,10,1,256")
                                                << QByteArray("0,2,... (7 fields, 20 bytes)");
    QTest::newRow("list with an empty value") << QByteArray("0,2,12345,0,10,1,")
                                              << QByteArray("0,2,... (7 fields, 17 bytes)");
    // A set reply with a fifth field is masked, as is a board info reply with no version.
    QTest::newRow("extra field") << QByteArray("0,1,12345,0,1") << QByteArray("0,1,... (5 fields, 13 bytes)");
    QTest::newRow("board info without version") << QByteArray("0,4,12345,0")
                                                << QByteArray("0,4,... (4 fields, 11 bytes)");
    QTest::newRow("read with a register only") << QByteArray("0,2,12345,0,300,1")
                                               << QByteArray("0,2,... (6 fields, 17 bytes)");
    // Sequences must be at most 65535 with no leading zero or sign, statuses at most 255, the
    // version 0 and the type without a leading zero.
    QTest::newRow("sequence over 65535") << QByteArray("0,1,65536,0") << QByteArray("0,1,... (4 fields, 11 bytes)");
    QTest::newRow("sequence with a leading zero") << QByteArray("0,1,012345,0")
                                                  << QByteArray("0,1,... (4 fields, 12 bytes)");
    QTest::newRow("sequence with a sign") << QByteArray("0,1,+12345,0") << QByteArray("0,1,... (4 fields, 12 bytes)");
    QTest::newRow("status over 255") << QByteArray("0,1,12345,256") << QByteArray("0,1,... (4 fields, 13 bytes)");
    QTest::newRow("version not 0") << QByteArray("1,1,12345,0") << QByteArray("1,1,... (4 fields, 11 bytes)");
    QTest::newRow("type with a leading zero") << QByteArray("0,01,12345,0")
                                              << QByteArray("0,01,... (4 fields, 12 bytes)");
    QTest::newRow("value with a blank") << QByteArray("0,2,12345,0,8,1 2")
                                        << QByteArray("0,2,... (6 fields, 17 bytes)");
    QTest::newRow("unknown frame type") << QByteArray("0,7,0,15,31323334")
                                        << QByteArray("0,7,... (5 fields, 17 bytes)");
    QTest::newRow("short") << QByteArray("0,99,0,15") << QByteArray("0,99,... (4 fields, 9 bytes)");
    // Of the first two fields only what a version or type can be.
    QTest::newRow("two fields") << QByteArray("0,99") << QByteArray("0,99 (2 fields, 4 bytes)");
    // In these rows first fields of up to three characters are shown, and one of four or more
    // becomes ****.
    QTest::newRow("long type") << QByteArray("0,1234,0,0") << QByteArray("0,****,... (4 fields, 10 bytes)");
    QTest::newRow("one long field") << QByteArray("garbage") << QByteArray("**** (1 field, 7 bytes)");
    // A count of one uses the singular "field" and "byte".
    QTest::newRow("one byte") << QByteArray("x") << QByteArray("x (1 field, 1 byte)");
    // Empty first fields are shown as empty before the ellipsis.
    QTest::newRow("empty first fields") << QByteArray(",,1") << QByteArray(",,... (3 fields, 3 bytes)");
    // An empty frame still counts as one empty field.
    QTest::newRow("empty") << QByteArray() << QByteArray("(1 field, 0 bytes)");
}

void TestHmiMessages::maskedForLog()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, logged);
    // maskedForLog is called on the class, with no transport object.
    QCOMPARE(ITransport::maskedForLog(frame), logged);
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication; the moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestHmiMessages)
#include "tst_hmi_messages.moc"
