#pragma once

#include <QObject>
#include <QString>

class LockerApplication;

// The locker's serial code for the QML screens ("qtApp").
class SerialCodeWrapper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serialCode READ serialCode NOTIFY serialCodeChanged)

public:
    explicit SerialCodeWrapper(LockerApplication &application);

    QString serialCode() const;

signals:
    // The code is fixed at start-up; the signal only keeps QML bindings quiet.
    void serialCodeChanged();

private:
    LockerApplication &mApplication;
};
