#pragma once

#include <QObject>
#include <QString>

#include <memory>

class LanguageOption;
class QCoreApplication;
class QmlListModelWrapper;
class QTranslator;

// The languages the screens offer and the switch between them. At most one
// translator is installed at a time; it belongs to the chooser. The list of
// options belongs to the chooser too, the options in it do not.
class LanguageChooser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentLanguage READ currentLanguage NOTIFY currentLanguageChanged)
    Q_PROPERTY(QmlListModelWrapper *languages READ languages NOTIFY languagesChanged)

public:
    LanguageChooser(QCoreApplication *application, std::unique_ptr<QmlListModelWrapper> languages,
                    QObject *parent = nullptr);
    ~LanguageChooser() override;

    // The path of the installed translation file; empty for the source
    // language.
    QString currentLanguage() const { return m_currentLanguage; }
    QmlListModelWrapper *languages() const { return m_languages.get(); }

    // Replaces the list; the previous one is destroyed (its options are not).
    void setLanguages(std::unique_ptr<QmlListModelWrapper> languages);

public slots:
    // Installs the translation file at `path`, or returns to the source
    // language when it is empty. False when the file does not exist.
    bool setLanguage(const QString &path);
    // Drops the current translation, then switches to the option's file.
    bool setLanguage(LanguageOption *option);

signals:
    void currentLanguageChanged();
    void languagesChanged();

private:
    bool removeTranslator();

    QCoreApplication *m_application;
    std::unique_ptr<QTranslator> m_translator;
    QString m_currentLanguage;
    std::unique_ptr<QmlListModelWrapper> m_languages;
};
