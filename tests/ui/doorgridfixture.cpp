#include "doorgridfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>

FixtureDoor::FixtureDoor(const QString &number, int type, int climatization, QObject *parent)
    : QObject(parent)
    , m_number(number)
    , m_climatization(climatization)
    , m_type(type)
{
}

void FixtureDoor::setOpened(bool opened)
{
    m_opened = opened;
    // false marks a reed report rather than a requested opening.
    emit doorStateChanged(false);
}

FixtureDoorManager::~FixtureDoorManager() = default;

FixtureDoor *FixtureDoorManager::addDoor(const QString &number, int type, int climatization)
{
    auto door = std::make_unique<FixtureDoor>(number, type, climatization, this);
    // The manager owns its doors, never the QML engine.
    QQmlEngine::setObjectOwnership(door.get(), QQmlEngine::CppOwnership);
    FixtureDoor *result = door.get();
    // A number already present replaces its door and destroys the old one.
    m_doors[number] = std::move(door);
    return result;
}

void FixtureDoorManager::removeDoor(const QString &number)
{
    m_doors.erase(number);
}

void FixtureDoorManager::clear()
{
    m_doors.clear();
}

FixtureDoor *FixtureDoorManager::getDoor(const QString &number) const
{
    const auto found = m_doors.find(number);
    return found == m_doors.end() ? nullptr : found->second.get();
}

FixtureDoor *FixtureDoorManager::getDoor(uint number) const
{
    // 12 looks up "12", so a door added as "012" is not found.
    return getDoor(QString::number(number));
}

void FixtureLayoutSpec::setText(const QString &text)
{
    m_text = text;
    emit changed();
}

bool FixtureLayoutSpec::valid() const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(m_text.toUtf8(), &error);
    // "[1,2]" parses without error but is not an object, so it is invalid.
    return error.error == QJsonParseError::NoError && document.isObject();
}

QVariantMap FixtureLayoutSpec::specification() const
{
    const QJsonDocument document = QJsonDocument::fromJson(m_text.toUtf8());
    // Text that fails to parse gives a null document, so the result is an empty map.
    return document.isObject() ? document.object().toVariantMap() : QVariantMap();
}
