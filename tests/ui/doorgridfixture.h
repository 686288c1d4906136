#pragma once

// Test-only stand-ins for the door model and the layout file, exposing what
// the door grid reads of them: a door's properties and notify signals, the
// manager's getDoor, and the layout's `valid` and specification().

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>

class FixtureDoor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ number NOTIFY doorNumberChanged)
    Q_PROPERTY(QString temperature MEMBER m_temperature NOTIFY doorTemperatureChanged)
    Q_PROPERTY(int climatization MEMBER m_climatization NOTIFY climatizationChanged)
    Q_PROPERTY(bool temperatureError MEMBER m_temperatureError NOTIFY doorTemperatureErrorChanged)
    Q_PROPERTY(int type MEMBER m_type NOTIFY typeChanged)
    Q_PROPERTY(bool inhibited MEMBER m_inhibited NOTIFY doorInhibitedChanged)
    Q_PROPERTY(bool opened READ opened NOTIFY doorStateChanged)
    Q_PROPERTY(bool assigned MEMBER m_assigned NOTIFY doorAssignedChanged)

public:
    // The door model's numbering of its kinds.
    enum Type { Internal = 0, External = 1, Controller = 2 };
    enum Climatization { Ambient = 0, Cold = 1, Frozen = 2, ClimatizationUnknown = 3 };

    FixtureDoor(const QString &number, int type, int climatization, QObject *parent);

    QString number() const { return m_number; }
    bool opened() const { return m_opened; }

    // What the reeds would report, with the door model's signal.
    Q_INVOKABLE void setOpened(bool opened);

signals:
    void doorStateChanged(bool requested);
    void doorAssignedChanged();
    void doorNumberChanged();
    void doorTemperatureChanged();
    void doorTemperatureErrorChanged();
    void climatizationChanged();
    void typeChanged();
    void doorInhibitedChanged();

private:
    QString m_number;
    QString m_temperature = QStringLiteral("4.5");
    int m_climatization;
    bool m_temperatureError = false;
    int m_type;
    bool m_inhibited = false;
    bool m_opened = false;
    bool m_assigned = false;
};

class FixtureDoorManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~FixtureDoorManager() override;

    Q_INVOKABLE FixtureDoor *addDoor(const QString &number, int type = FixtureDoor::Internal,
                                     int climatization = FixtureDoor::Ambient);
    // Destroys the door, as a reload that no longer finds its row does.
    Q_INVOKABLE void removeDoor(const QString &number);
    Q_INVOKABLE void clear();

public slots:
    FixtureDoor *getDoor(const QString &number) const;
    FixtureDoor *getDoor(uint number) const;

private:
    std::map<QString, std::unique_ptr<FixtureDoor>> m_doors;
};

class FixtureLayoutSpec : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool valid READ valid NOTIFY changed)

public:
    using QObject::QObject;

    // The file's text: a JSON object is valid; anything else is not.
    Q_INVOKABLE void setText(const QString &text);
    bool valid() const;
    Q_INVOKABLE QVariantMap specification() const;

signals:
    void changed();

private:
    QString m_text;
};
