#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class LockerApplication;

// What the QML screens ask of the program ("qtApp"): the locker's serial
// code, and the file a page comes from for the log.
class SerialCodeWrapper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serialCode READ serialCode NOTIFY serialCodeChanged)

public:
    explicit SerialCodeWrapper(LockerApplication &application);

    QString serialCode() const;

    // qmlPageFile(): the page's file relative to `folder`.
    Q_INVOKABLE QString pageFile(QObject *page, const QUrl &folder) const;

signals:
    // The code is fixed at start-up; the signal only keeps QML bindings quiet.
    void serialCodeChanged();

private:
    LockerApplication &mApplication;
};
