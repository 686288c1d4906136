#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// The door grid's layout, read from a JSON file (defaultFileName() in the
// working directory): a top-level object whose "lockerSpec" array lists the
// columns. Nothing is cached; every read opens the file again, so a new file
// shows on the next read.
class LockerLayoutSpecification : public QObject
{
    Q_OBJECT
    // Nothing emits validChanged: screens read it once.
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)

public:
    // The file's name in the working directory; installed lockers carry it
    // under this name.
    static QString defaultFileName() { return QStringLiteral("layout-spec.json"); }

    explicit LockerLayoutSpecification(const QString &path, QObject *parent = nullptr);
    ~LockerLayoutSpecification() override;

    QString path() const { return m_path; }

    // The file opens, is not empty and holds a JSON object.
    bool valid() const;

public slots:
    // The file's top-level object as a variant map; empty when the file does
    // not open or does not hold a JSON object (both logged).
    QVariantMap specification() const;

signals:
    void validChanged();

private:
    QString m_path;
};
