#pragma once

#include <QObject>
#include <QString>

class UIThemeSpec;

// The "/theme" object of the system bus: an administrator switches the running
// theme with it. It registers itself one second after construction; without a
// bus the theme simply goes on without it.
class DbusThemeInterface : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "pt.norvale.Deskwarden.manager1")

public:
    static const char *const kObjectPath;

    explicit DbusThemeInterface(UIThemeSpec &theme, QObject *parent = nullptr);
    ~DbusThemeInterface() override;

    // Every public slot is a D-Bus method: keep helpers out of this section.
public slots:
    void load(const QString &path);
    void orange();
    void blue();
    void purple();

private:
    UIThemeSpec &m_theme;
};
