/*
 * Constructs a language option holding its fixed label and translation path.
 */
#include "ui/languageoption.h"

LanguageOption::LanguageOption(const QString &name, const QString &path, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_path(path)
{
}

LanguageOption::~LanguageOption() = default;
