/*
 * Exercises the Modbus codec: CRC-16 over a byte range, encoding a request into an ADU of address,
 * function, data and a CRC sent low byte first, decoding a reply ADU with its error cases, and the
 * JSON forms of both. Small helpers turn hex text into bytes and append a CRC computed by the
 * codec's own function. That lets reply rows be written without precomputed checksums. One test
 * feeds the encoder's output straight into the decoder.
 */
#include "hardware/modbus/modbus.h"

#include <QJsonDocument>
#include <QtTest>

#include <stdexcept>

using namespace VT::HardwareInterface;

namespace {

// Hex text to raw bytes, e.g. "f710" gives the two bytes 0xF7 0x10.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

// Appends the CRC (low byte first) as a well-behaved slave would.
QByteArray withCrc(QByteArray adu)
{
    // For the bytes 01 64 00 01 02 11 the CRC is 0xAEE0, so E0 then AE are appended. This matches
    // the encoded frame in the "get firmware version" row.
    const int crc = Modbus::calc_data_crc(adu.constData(), adu.constData() + adu.size());
    adu.append(char(crc & 0xFF));
    adu.append(char((crc >> 8) & 0xFF));
    return adu;
}

// fromJson on text that does not parse yields a null document, whose object() is empty.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

class TestModbus : public QObject
{
    Q_OBJECT

private slots:
    void crc_data();
    void crc();

    void encode_data();
    void encode();
    void encodeDataLimit();

    void decode_data();
    void decode();
    void decodeErrors_data();
    void decodeErrors();

    void requestRoundTripsThroughReplyDecoder();
    void jsonForms();
};

// An empty range returns the start value 0xFFFF unchanged. "123456789" is the standard check input
// for CRC-16/MODBUS.
void TestModbus::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");

    QTest::newRow("nothing") << QByteArray() << 0xFFFF;
    QTest::newRow("check value") << QByteArray("123456789") << 0x4B37;
    QTest::newRow("one zero byte") << bytes("00") << 0x40BF;
    QTest::newRow("firmware request") << bytes("016400010211") << 0xAEE0;
    // Bytes above 0x7F must be taken unsigned.
    QTest::newRow("high bytes") << bytes("01e402") << 0xC1EA;
}

void TestModbus::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    // The CRC function takes a begin and end pointer rather than a container.
    QCOMPARE(Modbus::calc_data_crc(data.constData(), data.constData() + data.size()), crc);
}

// frameText is the whole ADU in upper-case hex. Its last four digits are the CRC, low byte first.
// The "no data" row shows the shortest ADU, four bytes.
void TestModbus::encode_data()
{
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("func");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("frameText");

    QTest::newRow("get firmware version 1-2")
        << 0x01 << 0x64 << bytes("00010211") << QByteArray("016400010211E0AE");
    QTest::newRow("write lock 1-2 channel 0, 1 s")
        << 0x01 << 0x64 << bytes("0001022000030A") << QByteArray("01640001022000030AF39D");
    QTest::newRow("read door 1-2 channel 1")
        << 0x01 << 0x64 << bytes("0001023001") << QByteArray("016400010230017618");
    QTest::newRow("no data") << 0x01 << 0x64 << QByteArray() << QByteArray("016401CB");
}

void TestModbus::encode()
{
    QFETCH(int, addr);
    QFETCH(int, func);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, frameText);

    Modbus::Request request;
    request.addr = uint8_t(addr);
    request.func = uint8_t(func);
    request.data = data;

    const QByteArray adu = Modbus::encode_request_aplication_data_unit(request);
    // One address byte, one function byte and two CRC bytes surround the data, hence the extra
    // four.
    QCOMPARE(adu.size(), data.size() + 4);
    // The interface board gets the ADU as upper-case hexadecimal text.
    QCOMPARE(adu.toHex().toUpper(), frameText);
}

// 252 data bytes are the most the encoder takes, giving a 256-byte ADU. Its last two bytes must
// equal the CRC of the first 254.
void TestModbus::encodeDataLimit()
{
    Modbus::Request request;
    request.addr = 0xF7;
    request.func = 0x10;
    request.data = QByteArray(252, char(0xA5));

    const QByteArray longest = Modbus::encode_request_aplication_data_unit(request);
    QCOMPARE(longest.size(), 256);
    QCOMPARE(longest.left(2), bytes("f710"));
    QCOMPARE(longest.mid(2, 252), request.data);
    QCOMPARE(withCrc(longest.left(254)), longest);

    // One byte more must throw std::logic_error with this exact message. If nothing is thrown,
    // QFAIL ends the test.
    request.data.append(char(0));
    try {
        Modbus::encode_request_aplication_data_unit(request);
        QFAIL("253 data bytes accepted");
    } catch (const std::logic_error &e) {
        QCOMPARE(QString(e.what()), QString("Modbus request data size must be 252 or lower"));
    }
}

// A normal reply has e_code 0, and its data is everything between the function byte and the CRC. A
// function code with its top bit set (0xE4, 0x83) is read as an exception, and the following byte
// is taken as the code. In "01e402eac1" the trailing EA C1 is the CRC 0xC1EA from the crc rows,
// low byte first.
void TestModbus::decode_data()
{
    QTest::addColumn<QByteArray>("adu");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("func");
    QTest::addColumn<int>("eCode");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("four bytes, no data") << withCrc(bytes("0164")) << 1 << 100 << 0 << QByteArray();
    QTest::newRow("lock-board reply")
        << withCrc(bytes("01640001023001")) << 1 << 100 << 0 << bytes("0001023001");
    QTest::newRow("exception 01 e4 02") << bytes("01e402eac1") << 1 << 0xE4 << 2 << QByteArray();
    // The codec itself checks neither address nor function code.
    QTest::newRow("any address and function")
        << withCrc(bytes("f703020102")) << 0xF7 << 3 << 0 << bytes("020102");
    QTest::newRow("exception to function 3") << withCrc(bytes("098306")) << 9 << 0x83 << 6
                                             << QByteArray();
}

void TestModbus::decode()
{
    QFETCH(QByteArray, adu);
    QFETCH(int, addr);
    QFETCH(int, func);
    QFETCH(int, eCode);
    QFETCH(QByteArray, data);

    const Modbus::Response response = Modbus::decode_response_application_data_unit(adu);
    QCOMPARE(int(response.addr), addr);
    QCOMPARE(int(response.func), func);
    QCOMPARE(int(response.e_code), eCode);
    QCOMPARE(response.data, data);
}

// The rows fix the order of checks: length below four first, then the CRC, then an exception ADU
// being exactly five bytes.
void TestModbus::decodeErrors_data()
{
    QTest::addColumn<QByteArray>("adu");
    QTest::addColumn<QString>("message");

    const QString size("Invalid Modbus ADU msg size, min 4 required");
    const QString crc("Invalid Modbus CRC value");
    const QString exception("Invalid Modbus Exception ADU msg size, 5 required");

    QTest::newRow("empty") << QByteArray() << size;
    // Three bytes fail on their size before any CRC is looked at.
    QTest::newRow("three bytes") << bytes("ffff01") << size;
    // The valid read-door frame ends in 76 18; here the two CRC bytes are swapped.
    QTest::newRow("crc bytes swapped") << bytes("016400010230011876") << crc;
    QTest::newRow("one data bit flipped") << bytes("016400010230007618") << crc;
    QTest::newRow("exception with extra byte") << withCrc(bytes("01e40200")) << exception;
    QTest::newRow("exception without code") << withCrc(bytes("01e4")) << exception;
    // A bad CRC is reported before the exception length.
    QTest::newRow("long exception, bad crc") << bytes("01e4020000") + bytes("0000") << crc;
}

// Decode failures are std::runtime_error, while the encoder's size limit throws std::logic_error.
void TestModbus::decodeErrors()
{
    QFETCH(QByteArray, adu);
    QFETCH(QString, message);
    try {
        Modbus::decode_response_application_data_unit(adu);
        QFAIL("malformed ADU accepted");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), message);
    }
}

void TestModbus::requestRoundTripsThroughReplyDecoder()
{
    // Request and normal reply share one layout, so what one side encodes
    // the other decodes unchanged.
    Modbus::Request request;
    request.addr = 0x2A;
    request.func = 0x64;
    // The values 0 to 251 fill the data to the size limit and include bytes above 0x7F.
    for (int i = 0; i < 252; ++i)
        request.data.append(char(i));

    const Modbus::Response response = Modbus::decode_response_application_data_unit(
        Modbus::encode_request_aplication_data_unit(request));
    QCOMPARE(int(response.addr), 0x2A);
    QCOMPARE(int(response.func), 0x64);
    QCOMPARE(int(response.e_code), 0);
    QCOMPARE(response.data, request.data);
}

// The objects are compared as QJsonObject, so key order does not matter. Data is written as
// lower-case hex, and a request carries no e_code key.
void TestModbus::jsonForms()
{
    Modbus::Response response;
    response.addr = 1;
    response.func = 100;
    response.data = bytes("0001023001");
    QCOMPARE(response.to_json(), json(R"({"addr": 1, "func": 100, "e_code": 0, "data": "0001023001"})"));

    Modbus::Response exception;
    exception.addr = 0xFF;
    exception.func = 0xE4;
    exception.e_code = 2;
    QCOMPARE(exception.to_json(), json(R"({"addr": 255, "func": 228, "e_code": 2, "data": ""})"));

    Modbus::Request request;
    request.addr = 1;
    request.func = 100;
    request.data = bytes("0001022000030A");
    // The input "…0A" comes back as "…0a" because the hex is lower-case.
    QCOMPARE(request.to_json(), json(R"({"addr": 1, "func": 100, "data": "0001022000030a"})"));
}

QTEST_GUILESS_MAIN(TestModbus)
#include "tst_modbus.moc"
