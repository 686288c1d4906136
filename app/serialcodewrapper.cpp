#include "app/serialcodewrapper.h"

#include "app/lockerapplication.h"

SerialCodeWrapper::SerialCodeWrapper(LockerApplication &application)
    : QObject(nullptr)
    , mApplication(application)
{
}

QString SerialCodeWrapper::serialCode() const
{
    return mApplication.getSerialCode();
}
