#include "app/qmlsettings.h"

#include "db/core/settings.h"

#include <QDebug>

#include <exception>

namespace {

const QString kScreensaverEnabledKey = QStringLiteral("screensaver.enabled");

} // namespace

QmlSettings::QmlSettings(QObject *parent)
    : QObject(parent)
{
    try {
        // "1" is on; "0", a missing key and anything else ("yes", "2") off.
        m_screensaverEnabled = DB::Settings::getValue(kScreensaverEnabledKey, QStringLiteral("0")).toInt() == 1;
    } catch (const std::exception &error) {
        qCritical() << "[QmlSettings] failed to read" << kScreensaverEnabledKey << "- the screensaver is off:"
                    << error.what();
    }
}

QmlSettings::~QmlSettings() = default;

void QmlSettings::setScreensaverEnabled(bool enabled)
{
    // Written first: the flag follows only a value that reached the database.
    // The screens call this from JavaScript, where no exception may escape.
    try {
        DB::Settings::setValue(kScreensaverEnabledKey, enabled ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (const std::exception &error) {
        qCritical() << "[QmlSettings] failed to store" << kScreensaverEnabledKey << "=" << (enabled ? "1" : "0")
                    << "- the screensaver stays" << (m_screensaverEnabled ? "on:" : "off:") << error.what();
        return;
    }
    m_screensaverEnabled = enabled;
    emit screensaverEnabledChanged();
}
