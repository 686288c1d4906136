/*
 * Checks the lock-board message classes against fixed byte strings. Each request is built through
 * a factory, turned into a Modbus request and a JSON object, and compared with the expected
 * payload, an optional full ADU and the expected JSON. Each reply payload is wrapped in a
 * Modbus::Response and given to Response::parse, whose result is checked by dynamic type, by field
 * and by JSON rendering. Other slots pin down how unknown enumeration values are normalised, the
 * exact minimum payload of each reply type, the order and wording of parse errors, and a full
 * decode from hexadecimal text through the ADU decoder.
 */
#include "hardware/modbus/modbuslockermessages.h"

#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>

using namespace VT::HardwareInterface;
using namespace VT::HardwareInterface::Modbus::Locker;

// The sender picks the reply class from the request class.
static_assert(std::is_same<GetHardwareVersionRequest::ResponseType, GetHardwareVersionResponse>::value, "");
static_assert(std::is_same<GetFirmwareVersionRequest::ResponseType, GetFirmwareVersionResponse>::value, "");
static_assert(std::is_same<WriteLockRequest::ResponseType, WriteLockResponse>::value, "");
static_assert(std::is_same<ReadDoorRequest::ResponseType, ReadDoorResponse>::value, "");
static_assert(std::is_same<ReadTemperatureRequest::ResponseType, ReadTemperatureResponse>::value, "");
// Both bases are abstract, so the tests only ever hold concrete subclasses, built by make() or
// returned by Response::parse.
static_assert(std::is_abstract<Request>::value && std::is_abstract<Response>::value, "");

using RequestFactory = std::function<std::shared_ptr<Request>()>;
// Registers the factory type with the meta-type system, which QTest::addColumn needs for a column
// holding it.
Q_DECLARE_METATYPE(RequestFactory)

namespace {

// Test rows write payloads as hex text so that each byte is visible; this turns such text into raw
// bytes, so "00010200" becomes four bytes.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

// A typo in an expected JSON literal aborts the run through qFatal instead of quietly yielding an
// empty object that would make the comparison meaningless.
QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad expected JSON in test: %s", text);
    return doc.object();
}

// Objects are compared as compact text: QJsonObject keeps its keys sorted, so the key order of an
// expected literal does not matter, and a failing QCOMPARE prints both sides readably.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Wraps a payload the way the parser receives it; the default function code 100 is the one
// parseErrors shows the parser accepting, while other codes there give errors.
Modbus::Response reply(const QByteArray &data, uint8_t func = 100)
{
    Modbus::Response response;
    response.addr = 0x33; // never read: the header carries the board address
    response.func = func;
    response.data = data;
    return response;
}

// Captures the constructor arguments by value so the lambda outlives this call, and each
// invocation builds a fresh request of type T inside the test body.
template<typename T, typename... Args>
RequestFactory make(Args... args)
{
    return [=]() { return std::make_shared<T>(args...); };
}

} // namespace

class TestModbusLocker : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void requestEnumOutsideItsValues();

    void parse_data();
    void parse();
    void parseFields();
    void parseNormalisesEnumerations_data();
    void parseNormalisesEnumerations();
    void parseOneByteShort_data();
    void parseOneByteShort();
    void parseErrors_data();
    void parseErrors();

    void replyFromTheWire();
};

// Each row gives the expected function type number, the Modbus payload, the full ADU (empty skips
// that check) and the JSON. The payload is a 00 byte, the two address bytes and the type, followed
// by its fields: for "address reset", make(1, 2) gives 00 01 02 00, and "addr" is both address
// bytes as four hex digits, "0102".
void TestModbusLocker::requests_data()
{
    QTest::addColumn<RequestFactory>("factory");
    QTest::addColumn<int>("tof");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("adu");
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("address reset")
        << make<AddressResetRequest>(uint8_t(1), uint8_t(2)) << 0 << bytes("00010200") << QByteArray()
        << QByteArray(R"({"addr":"0102","tof":"ADDRESS_RESET"})");
    QTest::newRow("address broadcast")
        << make<AddressBroadcastRequest>(uint8_t(1), uint8_t(2), AddressBroadcastRequest::Force::FORCED,
                                         uint8_t(3), uint8_t(4))
        << 1 << bytes("00010201010304") << QByteArray()
        << QByteArray(R"({"addr":"0102","tof":"ADDRESS_BROADCAST","force":"FORCED","new_addr":"0304"})");
    // Addresses 10 and 255 show the hex padding: 0x0a and 0xff give "0aff", and a new address of 0
    // and 171 gives "00ab".
    QTest::newRow("address broadcast not forced")
        << make<AddressBroadcastRequest>(uint8_t(10), uint8_t(255),
                                         AddressBroadcastRequest::Force::NOT_FORCED, uint8_t(0),
                                         uint8_t(171))
        << 1 << bytes("000aff010000ab") << QByteArray()
        << QByteArray(R"({"addr":"0aff","tof":"ADDRESS_BROADCAST","force":"NOT_FORCED","new_addr":"00ab"})");
    QTest::newRow("address discovery")
        << make<AddressDiscoveryRequest>(uint8_t(1), uint8_t(2)) << 2 << bytes("00010202") << QByteArray()
        << QByteArray(R"({"addr":"0102","tof":"ADDRESS_DISCOVERY"})");
    QTest::newRow("address reassignment")
        << make<AddressReassignmentRequest>(uint8_t(1), uint8_t(2), uint32_t(0x12345678), uint8_t(3),
                                            uint8_t(4))
        << 3 << bytes("00010203123456780304") << QByteArray()
        << QByteArray(R"({"addr":"0102","tof":"ADDRESS_REASSIGNMENT","target_uid":"12345678","new_addr":"0304"})");
    // The 32-bit uid is written big-endian in four bytes, so 0xAB becomes 00 00 00 ab in the
    // payload and "000000ab" in the JSON.
    QTest::newRow("reassignment pads uid")
        << make<AddressReassignmentRequest>(uint8_t(1), uint8_t(2), uint32_t(0xAB), uint8_t(3), uint8_t(4))
        << 3 << bytes("00010203000000ab0304") << QByteArray()
        << QByteArray(R"({"addr":"0102","tof":"ADDRESS_REASSIGNMENT","target_uid":"000000ab","new_addr":"0304"})");
    QTest::newRow("hardware version")
        << make<GetHardwareVersionRequest>(uint8_t(1), uint8_t(2)) << 16 << bytes("00010210")
        << QByteArray() << QByteArray(R"({"addr":"0102","tof":"GET_HARDWARE_VERSION"})");
    // The ADU begins with the first address byte 01 and function 0x64, which is 100, then carries
    // the payload and ends with two further bytes.
    QTest::newRow("firmware version")
        << make<GetFirmwareVersionRequest>(uint8_t(1), uint8_t(2)) << 17 << bytes("00010211")
        << bytes("016400010211e0ae") << QByteArray(R"({"addr":"0102","tof":"GET_FIRMWARE_VERSION"})");
    QTest::newRow("write lock")
        << make<WriteLockRequest>(uint8_t(1), uint8_t(2), uint8_t(0),
                                  WriteLockRequest::Status::UNLOCK_TIMEOUT, uint8_t(10))
        << 32 << bytes("0001022000030a") << bytes("01640001022000030af39d")
        << QByteArray(R"({"addr":"0102","tof":"WRITE_LOCK","index":0,"status":"UNLOCK_TIMEOUT","timeout":10})");
    QTest::newRow("write lock, lock")
        << make<WriteLockRequest>(uint8_t(1), uint8_t(2), uint8_t(5), WriteLockRequest::Status::LOCK,
                                  uint8_t(255))
        << 32 << bytes("000102200500ff") << QByteArray()
        << QByteArray(R"({"addr":"0102","tof":"WRITE_LOCK","index":5,"status":"LOCK","timeout":255})");
    // The 16-bit times are big-endian: t_on 500 is 01 f4 and t_off 250 is 00 fa.
    QTest::newRow("write led")
        << make<WriteLedRequest>(uint8_t(1), uint8_t(2), uint8_t(1), WriteLedRequest::Status::BLINK,
                                 uint16_t(500), uint16_t(250))
        << 33 << bytes("00010221010201f400fa") << QByteArray()
        << QByteArray(R"({"addr":"0102","tof":"WRITE_LED","index":1,"status":"BLINK","t_on":500,"t_off":250})");
    QTest::newRow("read door")
        << make<ReadDoorRequest>(uint8_t(1), uint8_t(2), uint8_t(1)) << 48 << bytes("0001023001")
        << bytes("016400010230017618") << QByteArray(R"({"addr":"0102","tof":"READ_DOOR","index":1})");
    QTest::newRow("read temperature")
        << make<ReadTemperatureRequest>(uint8_t(7), uint8_t(9), uint8_t(3)) << 49 << bytes("0007093103")
        << QByteArray() << QByteArray(R"({"addr":"0709","tof":"READ_TEMPERATURE","index":3})");
    QTest::newRow("read button")
        << make<ReadButtonRequest>(uint8_t(1), uint8_t(2), uint8_t(2)) << 50 << bytes("0001023202")
        << QByteArray() << QByteArray(R"({"addr":"0102","tof":"READ_BUTTON","index":2})");
}

void TestModbusLocker::requests()
{
    QFETCH(RequestFactory, factory);
    QFETCH(int, tof);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, adu);
    QFETCH(QByteArray, json);

    const std::shared_ptr<Request> request = factory();
    // The tof field must hold the row's number, for example 32 for WRITE_LOCK.
    QCOMPARE(int(request->tof), tof);

    const Modbus::Request modbus = request->to_modbus_request();
    // The Modbus address of the request is the first address byte, so only address_fl picks the
    // board on the bus.
    QCOMPARE(int(modbus.addr), int(request->address_fl));
    QCOMPARE(int(modbus.func), 100);
    QCOMPARE(modbus.data.toHex(), data.toHex());
    // Only rows with a non-empty adu column exercise the encoder.
    if (!adu.isEmpty())
        QCOMPARE(Modbus::encode_request_aplication_data_unit(modbus).toHex(), adu.toHex());

    QCOMPARE(compact(request->to_json()), compact(::json(json.constData())));
}

void TestModbusLocker::requestEnumOutsideItsValues()
{
    // Fields are written as given; the rendering leaves out a status or a
    // force it has no name for.
    const WriteLockRequest lock(1, 2, 0, static_cast<WriteLockRequest::Status>(9), 4);
    // The raw value 9 still lands in the status byte, between index 0 and timeout 4.
    QCOMPARE(lock.to_modbus_request().data, bytes("00010220000904"));
    QCOMPARE(lock.to_json(), json(R"({"addr":"0102","tof":"WRITE_LOCK","index":0,"timeout":4})"));

    const WriteLedRequest led(1, 2, 0, static_cast<WriteLedRequest::Status>(3), 1, 2);
    QVERIFY(!led.to_json().contains("status"));

    const AddressBroadcastRequest broadcast(1, 2, static_cast<AddressBroadcastRequest::Force>(5), 3, 4);
    QCOMPARE(broadcast.to_modbus_request().data, bytes("00010201050304"));
    QCOMPARE(broadcast.to_json(), json(R"({"addr":"0102","tof":"ADDRESS_BROADCAST","new_addr":"0304"})"));
}

// Reply payloads share the request header (version 00, two address bytes, type) followed by the
// type's fields, and types with no fields render only addr and tof. For "firmware version", the
// bytes 01 04 0c after type 11 give major 1, minor 4 and revision 12.
void TestModbusLocker::parse_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("address reset") << bytes("00010200")
                                   << QByteArray(R"({"addr":"0102","tof":"ADDRESS_RESET"})");
    QTest::newRow("address broadcast") << bytes("00010201")
                                       << QByteArray(R"({"addr":"0102","tof":"ADDRESS_BROADCAST"})");
    QTest::newRow("address discovery") << bytes("0001020200c0ffee")
                                       << QByteArray(R"({"addr":"0102","tof":"ADDRESS_DISCOVERY","uid":"00c0ffee"})");
    QTest::newRow("address reassignment")
        << bytes("00010203") << QByteArray(R"({"addr":"0102","tof":"ADDRESS_REASSIGNMENT"})");
    QTest::newRow("hardware version")
        << bytes("00050610020103")
        << QByteArray(R"({"addr":"0506","tof":"GET_HARDWARE_VERSION","version":{"major":1,"minor":3},"hw_type":"MEGAKALMIA_PCB"})");
    QTest::newRow("firmware version")
        << bytes("0001021101040c")
        << QByteArray(R"({"addr":"0102","tof":"GET_FIRMWARE_VERSION","version":{"major":1,"minor":4,"revision":12}})");
    QTest::newRow("write lock") << bytes("00010220") << QByteArray(R"({"addr":"0102","tof":"WRITE_LOCK"})");
    QTest::newRow("write led") << bytes("00010221") << QByteArray(R"({"addr":"0102","tof":"WRITE_LED"})");
    QTest::newRow("read door open") << bytes("0001023001")
                                    << QByteArray(R"({"addr":"0102","tof":"READ_DOOR","status":"OPEN"})");
    QTest::newRow("read door closed") << bytes("0001023000")
                                      << QByteArray(R"({"addr":"0102","tof":"READ_DOOR","status":"STATUS"})");
    // The temperature reply carries one index byte, an eight-byte sensor address and a two-byte
    // value, each rendered in hex padded to its width.
    QTest::newRow("read temperature")
        << bytes("0001023100" "0102030405060708" "00fe")
        << QByteArray(R"({"addr":"0102","tof":"READ_TEMPERATURE","t_index":0,"t_addr":"0102030405060708","t_val":"00fe"})");
    QTest::newRow("read button pressed")
        << bytes("0001023200") << QByteArray(R"({"addr":"0102","tof":"READ_BUTTON","status":"PRESSED"})");
    QTest::newRow("read button released")
        << bytes("000aff3201") << QByteArray(R"({"addr":"0aff","tof":"READ_BUTTON","status":"RELEASED"})");
    // Bytes past what the type needs are ignored: the door reply needs one status byte, and the ff
    // ff after it change nothing.
    QTest::newRow("trailing bytes ignored")
        << bytes("0001023001ffff") << QByteArray(R"({"addr":"0102","tof":"READ_DOOR","status":"OPEN"})");
}

void TestModbusLocker::parse()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, json);

    const std::unique_ptr<Response> parsed = Response::parse(reply(data));
    QVERIFY(parsed);
    // The header bytes sit at offsets 1, 2 and 3; casting through uint8_t keeps a value such as
    // 0xff from turning negative where QByteArray::at returns a signed char.
    QCOMPARE(int(parsed->address_fl), int(uint8_t(data.at(1))));
    QCOMPARE(int(parsed->address_sl), int(uint8_t(data.at(2))));
    QCOMPARE(int(parsed->tof), int(uint8_t(data.at(3))));
    QCOMPARE(compact(parsed->to_json()), compact(::json(json.constData())));
}

// Checks the typed members behind the JSON rendering, reading each reply through dynamic_cast to
// its concrete class.
void TestModbusLocker::parseFields()
{
    {
        const auto parsed = Response::parse(reply(bytes("00050610020103")));
        const auto *hw = dynamic_cast<const GetHardwareVersionResponse *>(parsed.get());
        QVERIFY(hw);
        QCOMPARE(hw->address_fl, uint16_t(5));
        QCOMPARE(hw->address_sl, uint16_t(6));
        QVERIFY(hw->hw_type == GetHardwareVersionResponse::HwType::MEGAKALMIA_PCB);
        QCOMPARE(int(hw->major), 1);
        QCOMPARE(int(hw->minor), 3);
    }
    {
        // The last byte 0x10 shows that revision is read as a plain byte, giving 16.
        const auto parsed = Response::parse(reply(bytes("00010211010410")));
        const auto *fw = dynamic_cast<const GetFirmwareVersionResponse *>(parsed.get());
        QVERIFY(fw);
        QCOMPARE(int(fw->major), 1);
        QCOMPARE(int(fw->minor), 4);
        QCOMPARE(int(fw->revision), 16);
    }
    {
        const auto parsed = Response::parse(reply(bytes("00010202fedcba98")));
        const auto *discovery = dynamic_cast<const AddressDiscoveryResponse *>(parsed.get());
        QVERIFY(discovery);
        // The uid bytes fe dc ba 98 are read big-endian.
        QCOMPARE(discovery->uid, uint32_t(0xFEDCBA98));
    }
    {
        // t_val is signed and big-endian; the raw value stays for the device.
        const auto parsed = Response::parse(reply(bytes("0001023100" "0102030405060708" "fffe")));
        const auto *temp = dynamic_cast<const ReadTemperatureResponse *>(parsed.get());
        QVERIFY(temp);
        QCOMPARE(int(temp->t_index), 0);
        QCOMPARE(temp->t_addr, quint64(0x0102030405060708ULL));
        QCOMPARE(temp->t_val, int16_t(-2));
        // Widened to 64 bits before it is written in hexadecimal.
        QCOMPARE(temp->to_json().value("t_val").toString(), QString("fffffffffffffffe"));
    }
    {
        // Upper limits: index 7, an all-ones address and 0x7fff, the largest positive int16.
        const auto parsed = Response::parse(reply(bytes("00010231" "07" "ffffffffffffffff" "7fff")));
        const auto *temp = dynamic_cast<const ReadTemperatureResponse *>(parsed.get());
        QVERIFY(temp);
        QCOMPARE(int(temp->t_index), 7);
        QCOMPARE(temp->t_addr, ~quint64(0));
        QCOMPARE(temp->t_val, int16_t(0x7FFF));
    }
    {
        const auto parsed = Response::parse(reply(bytes("0001023001")));
        const auto *door = dynamic_cast<const ReadDoorResponse *>(parsed.get());
        QVERIFY(door);
        QVERIFY(door->status == ReadDoorResponse::Status::OPEN);
        // Another reply class of the same board is a different type.
        QVERIFY(!dynamic_cast<const WriteLockResponse *>(parsed.get()));
    }
}

// Values outside each enumeration's named set are stored as 255 and rendered as UNKNOWN for the
// hardware type or as ERROR for a status. Hardware type 3 is unknown, although 0, 1 and 2 (the
// last shown in parseFields) are named.
void TestModbusLocker::parseNormalisesEnumerations_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("rendering");

    QTest::newRow("hardware type 0") << bytes("00010210000000") << 0 << "KALMIA_PCB";
    QTest::newRow("hardware type 1") << bytes("00010210010000") << 1 << "MINI_KALMIA_PCB";
    QTest::newRow("hardware type 9") << bytes("00010210090000") << 255 << "UNKNOWN";
    QTest::newRow("hardware type 3") << bytes("00010210030000") << 255 << "UNKNOWN";
    QTest::newRow("door status 7") << bytes("0001023007") << 255 << "ERROR";
    QTest::newRow("door status 255") << bytes("00010230ff") << 255 << "ERROR";
    QTest::newRow("button status 2") << bytes("0001023202") << 255 << "ERROR";
}

// Each reply class keeps its enumeration in a member of a different type, so the check dispatches
// on the dynamic type and fails for any other class.
void TestModbusLocker::parseNormalisesEnumerations()
{
    QFETCH(QByteArray, data);
    QFETCH(int, value);
    QFETCH(QString, rendering);

    const auto parsed = Response::parse(reply(data));
    const QJsonObject json = parsed->to_json();
    if (const auto *hw = dynamic_cast<const GetHardwareVersionResponse *>(parsed.get())) {
        QCOMPARE(int(hw->hw_type), value);
        QCOMPARE(json.value("hw_type").toString(), rendering);
    } else if (const auto *door = dynamic_cast<const ReadDoorResponse *>(parsed.get())) {
        QCOMPARE(int(door->status), value);
        QCOMPARE(json.value("status").toString(), rendering);
    } else if (const auto *button = dynamic_cast<const ReadButtonResponse *>(parsed.get())) {
        QCOMPARE(int(button->status), value);
        QCOMPARE(json.value("status").toString(), rendering);
    } else {
        QFAIL("unexpected reply class");
    }
}

// Each row is exactly one byte shorter than its type needs. Discovery needs a four-byte uid and
// has three, and temperature needs 1 + 8 + 2 = 11 field bytes and has 10. Door and button have no
// status byte at all.
void TestModbusLocker::parseOneByteShort_data()
{
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("address discovery") << bytes("00010202aabbcc");
    QTest::newRow("hardware version") << bytes("000102100101");
    QTest::newRow("firmware version") << bytes("000102110101");
    QTest::newRow("read door") << bytes("00010230");
    QTest::newRow("read temperature") << bytes("0001023100" "0102030405060708" "ff");
    QTest::newRow("read button") << bytes("00010232");
}

void TestModbusLocker::parseOneByteShort()
{
    QFETCH(QByteArray, data);

    // One byte more is enough.
    QVERIFY(Response::parse(reply(data + bytes("00"))));

    // Accepting the longer payload and rejecting this one together prove the required length
    // exactly, not just a lower bound.
    try {
        Response::parse(reply(data));
        QFAIL("short reply accepted");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()),
                 QString("Invalid Modbus Locker response message: modbus payload size less than required by TOF"));
    }
}

// The rows fix the order of the checks as well as the text of each message.
void TestModbusLocker::parseErrors_data()
{
    QTest::addColumn<int>("func");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message");

    const QString prefix("Invalid Modbus Locker response message: ");

    QTest::newRow("function 3") << 3 << bytes("0001023001") << prefix + "wrong 'func' code";
    // Function 0x83 with no data reports the function code rather than the size, so the function
    // is checked before the payload length.
    QTest::newRow("exception to function 3") << 0x83 << QByteArray() << prefix + "wrong 'func' code";
    // 0xE4 is 100 with the high bit 0x80 set, an exception reply to the accepted function, and it
    // is reported apart from other wrong codes.
    QTest::newRow("exception to function 100") << 0xE4 << bytes("0001023001")
                                               << prefix + "'func' error code received";
    QTest::newRow("no data") << 100 << QByteArray() << prefix + "modbus payload size too small";
    // Three bytes cannot hold the four-byte header of version, two addresses and type.
    QTest::newRow("three bytes") << 100 << bytes("000102") << prefix + "modbus payload size too small";
    // The version is checked before the type is looked at.
    QTest::newRow("version 1") << 100 << bytes("0101023001") << prefix + "version not supported";
    QTest::newRow("version 1, unknown type") << 100 << bytes("01010240") << prefix + "version not supported";
    QTest::newRow("type 0x40") << 100 << bytes("00010240") << prefix + "unknown TOF:40";
    // Extra bytes do not make type 0x0a known; the message writes the type as two lowercase hex
    // digits.
    QTest::newRow("type 0x0a") << 100 << bytes("0001020a0000000000") << prefix + "unknown TOF:0a";
    QTest::newRow("type 0xff") << 100 << bytes("000102ff") << prefix + "unknown TOF:ff";
}

void TestModbusLocker::parseErrors()
{
    QFETCH(int, func);
    QFETCH(QByteArray, data);
    QFETCH(QString, message);

    // Only std::runtime_error is caught, so a parse that throws some other exception type escapes
    // the slot and fails it.
    try {
        Response::parse(reply(data, uint8_t(func)));
        QFAIL("malformed reply accepted");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), message);
    }
}

// The text is the read-door ADU from requests_data. Once decoded, the payload 00 01 02 30 01
// parses as an open door of board 01 02.
void TestModbusLocker::replyFromTheWire()
{
    // What the asynchronous Modbus message carries, decoded the whole way:
    // hexadecimal text, ADU, lock-board reply.
    const QByteArray text("016400010230017618");
    const Modbus::Response modbus = Modbus::decode_response_application_data_unit(QByteArray::fromHex(text));
    const auto parsed = Response::parse(modbus);
    const auto *door = dynamic_cast<const ReadDoorResponse *>(parsed.get());
    QVERIFY(door);
    QCOMPARE(door->address_fl, uint16_t(1));
    QCOMPARE(door->address_sl, uint16_t(2));
    QVERIFY(door->status == ReadDoorResponse::Status::OPEN);
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestModbusLocker)
#include "tst_modbuslockermessages.moc"
