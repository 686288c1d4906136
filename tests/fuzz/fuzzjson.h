#pragma once

// JSON values chosen by the input bytes, for the harnesses whose input is a
// value the manager node sends. Built rather than parsed from text: Qt's own
// parser leaks the first value of a key that an object repeats, which would
// hide every finding. Member names and texts come mostly from the harness's
// own vocabulary, so that the values reach past the first type check.

#include <fuzzer/FuzzedDataProvider.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace fuzz {

class JsonMaker
{
public:
    JsonMaker(FuzzedDataProvider &in, std::initializer_list<const char *> members,
              std::initializer_list<const char *> texts)
        : m_in(in), m_members(members), m_texts(texts)
    {
    }

    FuzzedDataProvider &in() { return m_in; }

    QString member() { return pick(m_members); }
    QString text() { return pick(m_texts); }

    // Small whole numbers (the sample rows' keys), the edges of int and of
    // exact doubles, and anything.
    QJsonValue number()
    {
        switch (m_in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return m_in.ConsumeIntegralInRange(-2, 25);
        case 1:
            return m_in.PickValueInArray(
                {5.5, -1.0, 2147483647.0, 2147483648.0, -2147483649.0, 1e300, 0.0, 9007199254740993.0, 1e30});
        case 2:
            return m_in.ConsumeIntegral<int>();
        default:
            return m_in.ConsumeFloatingPoint<double>();
        }
    }

    QJsonObject record(int depth)
    {
        QJsonObject object;
        const int members = m_in.ConsumeIntegralInRange(0, 8);
        for (int i = 0; i < members && m_in.remaining_bytes(); ++i)
            object.insert(member(), value(depth + 1));
        return object;
    }

    QJsonValue value(int depth)
    {
        switch (m_in.ConsumeIntegralInRange(0, depth > 3 ? 4 : 7)) {
        case 0:
            return QJsonValue(QJsonValue::Null);
        case 1:
            return m_in.ConsumeBool();
        case 2:
            return number();
        case 3:
            return text();
        case 4:
            return QString::fromUtf8(QByteArray::fromStdString(m_in.ConsumeRandomLengthString(16)));
        case 5: {
            QJsonArray array;
            const int n = m_in.ConsumeIntegralInRange(0, 4);
            for (int i = 0; i < n && m_in.remaining_bytes(); ++i)
                array.append(value(depth + 1));
            return array;
        }
        default:
            return record(depth);
        }
    }

    // Mostly an array of records, else any value.
    QJsonValue records(int depth)
    {
        if (m_in.ConsumeIntegralInRange(0, 15) == 0)
            return value(depth);
        QJsonArray array;
        const int n = m_in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < n && m_in.remaining_bytes(); ++i)
            array.append(m_in.ConsumeIntegralInRange(0, 7) ? QJsonValue(record(depth + 1)) : value(depth + 1));
        return array;
    }

private:
    QString pick(const std::vector<const char *> &list)
    {
        return QString::fromLatin1(list[m_in.ConsumeIntegralInRange<std::size_t>(0, list.size() - 1)]);
    }

    FuzzedDataProvider &m_in;
    std::vector<const char *> m_members;
    std::vector<const char *> m_texts;
};

} // namespace fuzz
