/*
 * Joins a relative path onto the source or build tree named by the BK_SOURCE_DIR and BK_BINARY_DIR
 * macros, with one slash between.
 */
#pragma once

#include <QString>

namespace TestPaths {
inline QString sourceDir() { return QStringLiteral(BK_SOURCE_DIR); }
inline QString binaryDir() { return QStringLiteral(BK_BINARY_DIR); }
inline QString source(const QString &relative) { return sourceDir() + QLatin1Char('/') + relative; }
inline QString binary(const QString &relative) { return binaryDir() + QLatin1Char('/') + relative; }
} // namespace TestPaths
