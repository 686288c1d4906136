#include "ui/lockerlayout.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Reads the file's top-level object into `object`; false when the file does
// not open or does not hold a JSON object. A file that does not open is logged only when asked (no file simply means
// no grid); content that is there but unusable is always logged.
bool readLayoutObject(const QString &path, bool logOpenError, QJsonObject &object)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (logOpenError)
            qCritical() << "error loading locker layout specification, " << path << file.errorString();
        return false;
    }
    const QByteArray content = file.readAll();
    if (content.isEmpty()) {
        qCritical() << "[LockerLayoutSpecification] layout file" << path << "is empty";
        return false;
    }
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical() << "[LockerLayoutSpecification] layout file" << path << "is not valid JSON:"
                    << error.errorString() << "at offset" << error.offset;
        return false;
    }
    if (!document.isObject()) {
        qCritical() << "[LockerLayoutSpecification] layout file" << path << "does not hold a JSON object";
        return false;
    }
    object = document.object();
    return true;
}

} // namespace

LockerLayoutSpecification::LockerLayoutSpecification(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
}

LockerLayoutSpecification::~LockerLayoutSpecification() = default;

bool LockerLayoutSpecification::valid() const
{
    // A missing file is quiet here: no file means no grid.
    QJsonObject object;
    return readLayoutObject(m_path, false, object);
}

QVariantMap LockerLayoutSpecification::specification() const
{
    QJsonObject object;
    if (!readLayoutObject(m_path, true, object))
        return {};
    return object.toVariantMap();
}
