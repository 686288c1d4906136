/*
 * Hands QML the application's serial code and a page's source file, each looked up afresh on every
 * call.
 */
#include "app/serialcodewrapper.h"

#include "app/lockerapplication.h"
#include "ui/pagefile.h"

SerialCodeWrapper::SerialCodeWrapper(LockerApplication &application)
    : QObject(nullptr)
    , mApplication(application)
{
}

QString SerialCodeWrapper::serialCode() const
{
    return mApplication.getSerialCode();
}

QString SerialCodeWrapper::pageFile(QObject *page, const QUrl &folder) const
{
    return qmlPageFile(page, folder);
}
