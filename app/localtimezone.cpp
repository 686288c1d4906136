#include "app/localtimezone.h"

#include <cstdlib>
#include <ctime>

bool pinLocalTimeZone()
{
    if (std::getenv("TZ"))
        return false;
    // The leading ":" keeps the value a file name whatever it looks like.
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
    return true;
}
