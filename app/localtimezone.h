#pragma once

// While TZ is unset, glibc checks /etc/localtime again (a stat, and a read
// when it changed) at every local-time conversion, and Qt converts through
// it for every local QDateTime: on a locker that is most of the journal
// apply's time and a steady stream of stat calls at idle. Naming the same
// file in TZ makes the C library read it once.
//
// Sets TZ to ":/etc/localtime" when it is unset; a TZ that is set, even
// empty, is kept. Returns true when it set TZ. Call it first thing in main,
// before anything converts local time. The price: a changed /etc/localtime
// (an administrator changing the time zone) takes effect at the next start.
// `zoneFile` names another zone file in its place (tests).
bool pinLocalTimeZone(const char *zoneFile = "/etc/localtime");
