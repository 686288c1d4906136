#pragma once

#include <QString>

// Where the program's installed files live: the icon resource files, the
// translations and the installed themes. On a locker that is
// "/usr/lib/Deskwarden"; the environment variable BAYKEEPER_PREFIX names
// another directory, such as a build tree the run command points it at.
// Read at each call: nothing is kept.
namespace Installation {

inline constexpr char kDefaultPrefix[] = "/usr/lib/Deskwarden";
inline constexpr char kPrefixVariable[] = "BAYKEEPER_PREFIX";

struct Prefix
{
    QString path;    // absolute, without a trailing "/" (except the root itself)
    QString problem; // why the variable was refused (the default is used then); empty otherwise
    bool fromEnvironment = false;
};

Prefix prefix();

// The installed file or directory `name` (relative) under the prefix.
QString path(const QString &name);

} // namespace Installation
