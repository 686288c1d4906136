/*
 * Registers font substitutions so the theme face names fall back to DejaVu families.
 */
#include "themefonts.h"

#include <QFont>
#include <QString>

void installThemeFontSubstitutions()
{
    QFont::insertSubstitution(QStringLiteral("Gilroy Light"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("HyperFont"), QStringLiteral("DejaVu Sans Mono"));
}
