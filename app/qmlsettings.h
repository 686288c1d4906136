#pragma once

#include <QObject>

// The user settings the screens edit directly: for now whether the
// screensaver runs when the locker is idle ("screensaver.enabled").
class QmlSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool screensaverEnabled READ getScreensaverEnabled WRITE setScreensaverEnabled
                   NOTIFY screensaverEnabledChanged)

public:
    // Reads the setting once; later changes come only through the setter.
    explicit QmlSettings(QObject *parent = nullptr);
    ~QmlSettings() override;

    bool getScreensaverEnabled() const { return m_screensaverEnabled; }
    // Stores the flag, also when it is unchanged. A failed write is logged
    // and leaves the flag as it was, so the screens never show a value the
    // database does not hold.
    void setScreensaverEnabled(bool enabled);

signals:
    void screensaverEnabledChanged();

private:
    bool m_screensaverEnabled = false;
};
