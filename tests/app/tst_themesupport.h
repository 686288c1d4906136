#pragma once

// Helpers shared by the theme tests: a recorder of the theme's change
// signals in the order they fire, and property snapshots.
#include "app/uithemespec.h"
#include "tests/support/logcapture.h"

#include <QMetaMethod>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

class SignalProbe : public QObject
{
    Q_OBJECT
public:
    SignalProbe(QByteArray name, QStringList *log, QObject *parent)
        : QObject(parent), m_name(std::move(name)), m_log(log) {}
public slots:
    void hit() { m_log->append(QString::fromLatin1(m_name)); }

private:
    QByteArray m_name;
    QStringList *m_log;
};

// Every signal of UIThemeSpec that fires on `theme`, by name, in order.
class ThemeSignalRecorder
{
public:
    explicit ThemeSignalRecorder(UIThemeSpec *theme)
    {
        const QMetaObject &meta = UIThemeSpec::staticMetaObject;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod signal = meta.method(i);
            if (signal.methodType() != QMetaMethod::Signal)
                continue;
            auto *probe = new SignalProbe(signal.name(), &fired, &m_probes);
            QObject::connect(theme, signal, probe,
                             probe->metaObject()->method(probe->metaObject()->indexOfSlot("hit()")));
        }
    }
    QStringList fired;

private:
    QObject m_probes;
};

// All property values of a theme, by property name.
inline QVariantMap snapshot(const UIThemeSpec &theme)
{
    QVariantMap values;
    const QMetaObject &meta = UIThemeSpec::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        values.insert(QString::fromLatin1(meta.property(i).name()), meta.property(i).read(&theme));
    return values;
}

// The names whose values differ between two snapshots.
inline QStringList changedKeys(const QVariantMap &before, const QVariantMap &after)
{
    QStringList changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (before.value(it.key()) != it.value())
            changed << it.key();
    return changed;
}
