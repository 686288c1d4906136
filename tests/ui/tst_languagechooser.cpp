// The language bar's model: the option list and switching the installed
// translation, with real translation files written by the test.
#include "tests/support/logcapture.h"
#include "tests/ui/translationfile.h"
#include "ui/languagechooser.h"
#include "ui/languageoption.h"
#include "ui/qmllistmodelwrapper.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// These go through the application's installed translators, so their result shows which
// translation file, if any, is installed at that moment.
QString hello() { return QCoreApplication::translate("Greeting", "Hello"); }
QString goodbye() { return QCoreApplication::translate("Greeting", "Goodbye"); }

// Each chooser takes its own list by unique_ptr, so every use needs a fresh one.
std::unique_ptr<QmlListModelWrapper> emptyList()
{
    return std::make_unique<QmlListModelWrapper>();
}

// Expected log lines show paths wrapped in double quotes, so comparisons build the same form.
QString quoted(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

class TestLanguageChooser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void optionHoldsNameAndPath();
    void listRunsInAscendingOrder();
    void setLanguagesReplacesAndDestroysTheOldList();

    void translationIsInstalled();
    void secondLanguageReplacesTheFirst();
    void emptyPathWithoutTranslatorLogsAndSucceeds();
    void missingFileChangesNothing();
    void unloadableFileStillCounts();
    void optionSwitch();
    void optionWithMissingFileDropsTranslationFirst();
    void nullOptionIsRefused();
    void destroyingTheChooserRemovesItsTranslation();

    void qmlReadsAndSwitches();

private:
    // Holds the .qm files written once in initTestCase; all tests read them and they are deleted
    // only when the test object goes.
    QTemporaryDir m_dir;
    QString m_portuguese;
    QString m_spanish;
};

void TestLanguageChooser::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_portuguese = m_dir.filePath(QStringLiteral("pt.qm"));
    m_spanish = m_dir.filePath(QStringLiteral("es.qm"));
    // Portuguese translates both texts but Spanish only "Hello", so after switching to Spanish
    // "Goodbye" shows whether the Portuguese file is truly gone.
    QVERIFY(TranslationFile::write(m_portuguese, {{"Greeting", "Hello", QStringLiteral("Olá")},
                                                {"Greeting", "Goodbye", QStringLiteral("Adeus")}}));
    QVERIFY(TranslationFile::write(m_spanish, {{"Greeting", "Hello", QStringLiteral("Hola")}}));

    // The files really translate: a translator of its own reads them.
    QTranslator probe;
    // The probe is never installed, so it checks the written file directly while hello() still
    // confirms that nothing is installed yet.
    QVERIFY(probe.load(m_portuguese));
    QCOMPARE(probe.translate("Greeting", "Hello"), QStringLiteral("Olá"));
    QCOMPARE(hello(), QStringLiteral("Hello"));
}

void TestLanguageChooser::optionHoldsNameAndPath()
{
    LanguageOption option(QStringLiteral("Português"), QStringLiteral("/usr/lib/Deskwarden/i18n/pt.qm"));
    QCOMPARE(option.name(), QStringLiteral("Português"));
    QCOMPARE(option.property("name").toString(), QStringLiteral("Português"));
    QCOMPARE(option.path(), QStringLiteral("/usr/lib/Deskwarden/i18n/pt.qm"));
    // An option made without a parent has none, so whoever creates it must also delete it.
    QVERIFY(!option.parent());
    // Read-only for QML.
    QVERIFY(!option.setProperty("name", QStringLiteral("other")));
}

void TestLanguageChooser::listRunsInAscendingOrder()
{
    // Built as the start-up code does: rows read in descending order, each
    // put first, so the finished list ascends.
    QObject owner;
    // The options belong to owner, not to the list, so they are deleted with owner when the test
    // returns.
    auto list = std::make_unique<QmlListModelWrapper>();
    for (const char *label : {"Français", "Español", "Português", "English"})
        list->append(new LanguageOption(QString::fromUtf8(label), QString(), &owner));

    LanguageChooser chooser(QCoreApplication::instance(), emptyList());
    chooser.setLanguages(std::move(list));
    QmlListModelWrapper *languages = chooser.languages();
    QCOMPARE(languages->size(), 4);
    QStringList names;
    for (int i = 0; i < languages->size(); ++i)
        names << qobject_cast<LanguageOption *>(languages->at(i))->name();
    // The expected order is the reverse of the order the options were added in: Français went in
    // first and reads last.
    QCOMPARE(names, (QStringList{QStringLiteral("English"), QStringLiteral("Português"),
                                 QStringLiteral("Español"), QStringLiteral("Français")}));
}

void TestLanguageChooser::setLanguagesReplacesAndDestroysTheOldList()
{
    auto first = emptyList();
    // The QPointer turns null when the list is deleted, which is how the test sees that
    // setLanguages destroyed it.
    QPointer<QmlListModelWrapper> firstList = first.get();
    LanguageChooser chooser(QCoreApplication::instance(), std::move(first));
    QCOMPARE(chooser.languages(), firstList.data());
    // The application object passed first does not become the chooser's parent.
    QVERIFY(!chooser.parent());

    // The option stays owned by this unique_ptr, not by the list, and is deleted when the test
    // returns.
    auto option = std::make_unique<LanguageOption>(QStringLiteral("English"), QString());
    QPointer<LanguageOption> optionAlive = option.get();
    firstList->append(option.get());

    auto second = emptyList();
    QmlListModelWrapper *secondList = second.get();
    QSignalSpy changed(&chooser, &LanguageChooser::languagesChanged);
    QmlListModelWrapper *seenInSignal = nullptr;
    // Reading languages() inside the handler proves the new list is already in place when
    // languagesChanged fires.
    connect(&chooser, &LanguageChooser::languagesChanged, this,
            [&] { seenInSignal = chooser.languages(); });

    chooser.setLanguages(std::move(second));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(seenInSignal, secondList);
    QCOMPARE(chooser.languages(), secondList);
    QVERIFY(firstList.isNull());
    // The options are not the list's: they outlive it.
    QVERIFY(!optionAlive.isNull());
    QCOMPARE(chooser.property("languages").value<QObject *>(), static_cast<QObject *>(secondList));
}

void TestLanguageChooser::translationIsInstalled()
{
    LanguageChooser chooser(QCoreApplication::instance(), emptyList());
    QCOMPARE(chooser.currentLanguage(), QString());
    QSignalSpy changed(&chooser, &LanguageChooser::currentLanguageChanged);

    // The switch is logged at critical level with the quoted path; the test fails if exactly this
    // message is not emitted.
    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("[LanguageChooser] Translating app, source: ") + quoted(m_portuguese)));
    QVERIFY(chooser.setLanguage(m_portuguese));
    QCOMPARE(chooser.currentLanguage(), m_portuguese);
    QCOMPARE(chooser.property("currentLanguage").toString(), m_portuguese);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(hello(), QStringLiteral("Olá"));

    // Back to the source language: the translator leaves the application.
    LogCapture log;
    QVERIFY(chooser.setLanguage(QString()));
    QCOMPARE(chooser.currentLanguage(), QString());
    // Returning to the source language also emits currentLanguageChanged, making the second
    // signal.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(hello(), QStringLiteral("Hello"));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("[LanguageChooser] Translating app, source: \"\"")});
}

void TestLanguageChooser::secondLanguageReplacesTheFirst()
{
    LanguageChooser chooser(QCoreApplication::instance(), emptyList());
    LogCapture log;
    QVERIFY(chooser.setLanguage(m_portuguese));
    QCOMPARE(goodbye(), QStringLiteral("Adeus"));

    QVERIFY(chooser.setLanguage(m_spanish));
    QCOMPARE(chooser.currentLanguage(), m_spanish);
    QCOMPARE(hello(), QStringLiteral("Hola"));
    // Only the Spanish file is installed: the Portuguese text is gone.
    QCOMPARE(goodbye(), QStringLiteral("Goodbye"));

    QVERIFY(chooser.setLanguage(QString()));
    QCOMPARE(hello(), QStringLiteral("Hello"));
    // No "failed" line appears because every switch here found a translator to remove.
    QVERIFY(!log.lines().join('\n').contains(QStringLiteral("failed")));
}

// With nothing installed, an empty path still succeeds and signals, but the removal attempt fails
// and is logged as the second line.
void TestLanguageChooser::emptyPathWithoutTranslatorLogsAndSucceeds()
{
    LanguageChooser chooser(QCoreApplication::instance(), emptyList());
    QSignalSpy changed(&chooser, &LanguageChooser::currentLanguageChanged);
    LogCapture log;
    QVERIFY(chooser.setLanguage(QString()));
    QCOMPARE(chooser.currentLanguage(), QString());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("[LanguageChooser] Translating app, source: \"\""),
                                       QStringLiteral("[LanguageChooser] failed to remove translator")}));
}

void TestLanguageChooser::missingFileChangesNothing()
{
    LanguageChooser chooser(QCoreApplication::instance(), emptyList());
    QVERIFY(chooser.setLanguage(m_portuguese));
    QSignalSpy changed(&chooser, &LanguageChooser::currentLanguageChanged);

    const QString missing = m_dir.filePath(QStringLiteral("missing.qm"));
    LogCapture log;
    // A file that does not exist is refused before anything changes: the Portuguese translation
    // stays installed and no signal is sent.
    QVERIFY(!chooser.setLanguage(missing));
    QCOMPARE(chooser.currentLanguage(), m_portuguese);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(hello(), QStringLiteral("Olá"));
    // value(1) is the second logged line and gives an empty string if fewer lines exist, so a
    // short log fails the comparison instead of reading past the end; the doubled space is part of
    // the expected text.
    QCOMPARE(log.lines().value(1),
             QStringLiteral("[LanguageChooser] resource  ") + quoted(missing) + QStringLiteral(" does not exist"));

    // A directory is no translation file either.
    QVERIFY(!chooser.setLanguage(m_dir.path()));
    // A directory path is refused the same way and leaves the current language as it was.
    QCOMPARE(chooser.currentLanguage(), m_portuguese);
}

void TestLanguageChooser::unloadableFileStillCounts()
{
    // A file that is no translation translates nothing, yet the switch is
    // made and reported as done.
    const QString junk = m_dir.filePath(QStringLiteral("junk.qm"));
    {
        QFile file(junk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a translation file\n");
    }
    LanguageChooser chooser(QCoreApplication::instance(), emptyList());
    QVERIFY(chooser.setLanguage(m_portuguese));
    QSignalSpy changed(&chooser, &LanguageChooser::currentLanguageChanged);
    LogCapture log;
    // The earlier translator is removed and the junk file loads nothing, so texts fall back to the
    // source language, yet the call returns true, records the path and signals.
    QVERIFY(chooser.setLanguage(junk));
    QCOMPARE(chooser.currentLanguage(), junk);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(hello(), QStringLiteral("Hello"));
    // The load failure is only logged, with the same doubled space before the quoted path.
    QVERIFY(log.lines().contains(QStringLiteral("[LanguageChooser] failed to translate to  ") + quoted(junk)));
}

void TestLanguageChooser::optionSwitch()
{
    LanguageOption portuguese(QStringLiteral("Português"), m_portuguese);
    LanguageOption english(QStringLiteral("English"), QString());
    LanguageChooser chooser(QCoreApplication::instance(), emptyList());
    QSignalSpy changed(&chooser, &LanguageChooser::currentLanguageChanged);

    QVERIFY(chooser.setLanguage(&portuguese));
    QCOMPARE(chooser.currentLanguage(), m_portuguese);
    QCOMPARE(hello(), QStringLiteral("Olá"));
    QCOMPARE(changed.count(), 1);

    // The held translator goes first (one more signal), then the empty path
    // returns to the source language.
    QVERIFY(chooser.setLanguage(&english));
    QCOMPARE(chooser.currentLanguage(), QString());
    QCOMPARE(hello(), QStringLiteral("Hello"));
    // Three signals in all: one for Portuguese, then one when the held translator is dropped and
    // one for the empty path.
    QCOMPARE(changed.count(), 3);
}

void TestLanguageChooser::optionWithMissingFileDropsTranslationFirst()
{
    // The option switch removes the current translation before it looks at
    // the new file: a missing file leaves the source texts on screen while
    // currentLanguage still names the earlier file.
    LanguageOption missing(QStringLiteral("Deutsch"), m_dir.filePath(QStringLiteral("de.qm")));
    LanguageChooser chooser(QCoreApplication::instance(), emptyList());
    QVERIFY(chooser.setLanguage(m_portuguese));
    QSignalSpy changed(&chooser, &LanguageChooser::currentLanguageChanged);

    // Dropping the translation sends the one signal before the missing file makes the call fail,
    // leaving no translation while currentLanguage still names the Portuguese file.
    QVERIFY(!chooser.setLanguage(&missing));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(hello(), QStringLiteral("Hello"));
    QCOMPARE(chooser.currentLanguage(), m_portuguese);

    // Nothing is held now: returning to the source language finds no
    // translator to remove.
    LogCapture log;
    QVERIFY(chooser.setLanguage(QString()));
    // The earlier drop left nothing to remove, so this removal fails and is logged, yet the call
    // still returns true.
    QVERIFY(log.lines().contains(QStringLiteral("[LanguageChooser] failed to remove translator")));
}

void TestLanguageChooser::nullOptionIsRefused()
{
    LanguageChooser chooser(QCoreApplication::instance(), emptyList());
    QVERIFY(chooser.setLanguage(m_portuguese));
    QSignalSpy changed(&chooser, &LanguageChooser::currentLanguageChanged);
    QTest::ignoreMessage(QtCriticalMsg, "[LanguageChooser] no language option given");
    // The cast picks the option overload; a bare nullptr could not choose between it and the
    // QString one.
    QVERIFY(!chooser.setLanguage(static_cast<LanguageOption *>(nullptr)));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(hello(), QStringLiteral("Olá"));
}

void TestLanguageChooser::destroyingTheChooserRemovesItsTranslation()
{
    {
        LanguageChooser chooser(QCoreApplication::instance(), emptyList());
        QVERIFY(chooser.setLanguage(m_portuguese));
        QCOMPARE(hello(), QStringLiteral("Olá"));
    }
    // Once the chooser is destroyed at the end of the scope, its translator is no longer installed
    // and the source text returns.
    QCOMPARE(hello(), QStringLiteral("Hello"));
}

void TestLanguageChooser::qmlReadsAndSwitches()
{
    QObject owner;
    auto list = emptyList();
    // Options are owned by owner; the list only refers to them.
    list->append(new LanguageOption(QStringLiteral("Português"), m_portuguese, &owner));
    list->append(new LanguageOption(QStringLiteral("English"), QString(), &owner));
    LanguageChooser chooser(QCoreApplication::instance(), std::move(list));

    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("langChooser"), &chooser);
    QQmlComponent component(&engine);
    // choose passes an option object while reset and byPath pass strings, so both setLanguage
    // forms are reached from QML.
    component.setData(R"(
        import QtQml 2.2
        QtObject {
            property int count: langChooser.languages.size
            property string first: langChooser.languages.at(0).name
            property string second: langChooser.languages.at(1).name
            property string current: langChooser.currentLanguage
            function choose(index) { return langChooser.setLanguage(langChooser.languages.at(index)) }
            function reset() { return langChooser.setLanguage("") }
            function byPath(path) { return langChooser.setLanguage(path) }
        }
    )", QUrl());
    // Declared after the engine, root is deleted before it, so the QML object never outlives the
    // engine that made it.
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));

    QCOMPARE(root->property("count").toInt(), 2);
    // English reads first although Português was added first, the same reversal
    // listRunsInAscendingOrder shows.
    QCOMPARE(root->property("first").toString(), QStringLiteral("English"));
    QCOMPARE(root->property("second").toString(), QStringLiteral("Português"));

    QVariant result;
    // Index 1 is Português after that reversal, so choosing it installs the Portuguese file.
    QVERIFY(QMetaObject::invokeMethod(root.get(), "choose", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, 1)));
    QCOMPARE(result.toBool(), true);
    QCOMPARE(root->property("current").toString(), m_portuguese);
    QCOMPARE(hello(), QStringLiteral("Olá"));

    QVERIFY(QMetaObject::invokeMethod(root.get(), "reset", Q_RETURN_ARG(QVariant, result)));
    QCOMPARE(result.toBool(), true);
    QCOMPARE(root->property("current").toString(), QString());
    QCOMPARE(hello(), QStringLiteral("Hello"));

    QVERIFY(QMetaObject::invokeMethod(root.get(), "byPath", Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, m_dir.filePath(QStringLiteral("none.qm")))));
    // A path with no file behind it makes setLanguage return false in QML too.
    QCOMPARE(result.toBool(), false);
}

QTEST_MAIN(TestLanguageChooser)
#include "tst_languagechooser.moc"
