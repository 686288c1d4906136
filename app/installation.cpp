#include "app/installation.h"

#include <QDir>
#include <QtGlobal>

namespace Installation {

Prefix prefix()
{
    Prefix result;
    result.path = QString::fromLatin1(kDefaultPrefix);
    const QString given = qEnvironmentVariable(kPrefixVariable);
    if (given.isEmpty())
        return result;
    // A relative one would move with the working directory, and the icon
    // path written for an installed theme must name the same file later.
    if (!QDir::isAbsolutePath(given)) {
        result.problem = QStringLiteral("%1 \"%2\" is not an absolute path: the installed files are looked for under %3")
                             .arg(QString::fromLatin1(kPrefixVariable), given, result.path);
        return result;
    }
    result.path = QDir::cleanPath(given);
    result.fromEnvironment = true;
    return result;
}

QString path(const QString &name)
{
    return QDir::cleanPath(prefix().path + QLatin1Char('/') + name);
}

} // namespace Installation
