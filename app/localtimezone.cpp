#include "app/localtimezone.h"

#include <cstdlib>
#include <ctime>
#include <string>

bool pinLocalTimeZone(const char *zoneFile)
{
    if (std::getenv("TZ"))
        return false;
    // The leading ":" keeps the value a file name whatever it looks like.
    const std::string value = std::string(":") + zoneFile;
    ::setenv("TZ", value.c_str(), 0);
    ::tzset();
    return true;
}
