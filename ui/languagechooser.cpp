#include "ui/languagechooser.h"

#include "ui/languageoption.h"
#include "ui/qmllistmodelwrapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QTranslator>

#include <exception>

namespace {

// The screens call the slots from JavaScript, where an exception cannot
// unwind; it is logged and the switch counts as failed.
template<typename Switch>
bool guarded(Switch &&change)
{
    try {
        return change();
    } catch (const std::exception &error) {
        qCritical() << "[LanguageChooser] language switch failed:" << error.what();
    }
    return false;
}

} // namespace

LanguageChooser::LanguageChooser(QCoreApplication *application,
                                 std::unique_ptr<QmlListModelWrapper> languages, QObject *parent)
    : QObject(parent)
    , m_application(application)
    , m_languages(languages ? std::move(languages) : std::make_unique<QmlListModelWrapper>())
{
    // QML reads `languages` and passes an option to
    // setLanguage(LanguageOption*) only when it knows the pointer types.
    qRegisterMetaType<QmlListModelWrapper *>();
    qRegisterMetaType<LanguageOption *>();
}

LanguageChooser::~LanguageChooser() = default;

void LanguageChooser::setLanguages(std::unique_ptr<QmlListModelWrapper> languages)
{
    // The old list goes only after the views have moved to the new one.
    std::unique_ptr<QmlListModelWrapper> previous = std::move(m_languages);
    m_languages = languages ? std::move(languages) : std::make_unique<QmlListModelWrapper>();
    emit languagesChanged();
    previous.reset();
}

bool LanguageChooser::setLanguage(const QString &path)
{
    return guarded([&] {
        qCritical() << "[LanguageChooser] Translating app, source:" << path;

        if (path.isEmpty()) {
            m_currentLanguage.clear();
            if (!removeTranslator())
                qCritical() << "[LanguageChooser] failed to remove translator";
            emit currentLanguageChanged();
            m_translator.reset();
            return true;
        }

        if (!QFileInfo(path).isFile()) {
            qCritical() << "[LanguageChooser] resource " << path << "does not exist";
            return false;
        }

        // Replacing the held translator deletes it, which also takes it out
        // of the application: only one is ever installed.
        m_translator = std::make_unique<QTranslator>();
        // A file that does not load translates nothing; the switch stands.
        m_translator->load(path);
        if (!m_application || !m_application->installTranslator(m_translator.get()))
            qCritical() << "[LanguageChooser] failed to translate to " << path;
        m_currentLanguage = path;
        emit currentLanguageChanged();
        return true;
    });
}

bool LanguageChooser::setLanguage(LanguageOption *option)
{
    return guarded([&] {
        if (!option) {
            qCritical() << "[LanguageChooser] no language option given";
            return false;
        }
        if (m_translator) {
            if (!removeTranslator())
                qCritical() << "Unable to remove translator";
            emit currentLanguageChanged();
            m_translator.reset();
        }
        return setLanguage(option->path());
    });
}

bool LanguageChooser::removeTranslator()
{
    return m_application && m_translator && m_application->removeTranslator(m_translator.get());
}
