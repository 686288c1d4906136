// Installed theme files: reading them into a theme, and the theme list of
// the appearance page.
#include "app/uithemespec.h"
#include "tst_themesupport.h"
#include "ui/qmllistmodelwrapper.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Each test gets a fresh temporary directory from init and loses it in cleanup. Cleanup also
// resets the themes directory, so a test that points the theme list at its own directory leaves
// nothing behind for the next test.
class TestThemeFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void changesOnlyTheNamedKeys();
    void logsEachKey();
    void booleans_data();
    void booleans();
    void values_data();
    void values();
    void unknownKeysStayAsDynamicProperties();
    void keysOutsideTheThemeGroupAreIgnored();
    void unreadableFiles_data();
    void unreadableFiles();
    void largeFilesManyKeysAndDevicesRefused_data();
    void largeFilesManyKeysAndDevicesRefused();
    void missingFileChangesNothing();
    void nameAndPathOnlyWhenNamed();

    void listsInstalledThenBuiltInThemes();
    void listWithoutThemesDirectory();
    void listIsAvailableToQml();

private:
    QString write(const QString &relativePath, const QByteArray &content);
    // Recreated by init and deleted by cleanup, which removes every file the test wrote.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestThemeFile::init()
{
    // A new directory per test stops files written under the same name, such as t.theme, from
    // carrying over from one test to another.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestThemeFile::cleanup()
{
    // Tests that call setThemesDirectory point it at m_dir. Resetting it before m_dir is deleted
    // restores the default that listsInstalledThenBuiltInThemes checks first.
    UIThemeSpec::resetThemesDirectory();
    m_dir.reset();
}

QString TestThemeFile::write(const QString &relativePath, const QByteArray &content)
{
    const QString path = m_dir->filePath(relativePath);
    // mkpath creates nested folders, such as alpha for alpha/index.theme, before the file is
    // opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A write counts only if every byte went out. Otherwise the whole run stops, since later
    // checks would be judging a truncated file.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The file names two properties. Every other declared property must keep its Blue value, each
// changed property fires only its own change signal, and no dynamic property may appear.
void TestThemeFile::changesOnlyTheNamedKeys()
{
    const QString path = write("t.theme", "[Theme]\nprimaryColor=#123456\nfontSizeM=44\n");
    UIThemeSpec theme(UIThemeSpec::Blue);
    const QVariantMap before = snapshot(theme);
    ThemeSignalRecorder recorder(&theme);
    LogCapture log;

    theme.load(path);

    // changedKeys walks a QVariantMap, which is sorted by key, so this list is alphabetical rather
    // than in file order.
    QCOMPARE(changedKeys(before, snapshot(theme)), (QStringList{"fontSizeM", "primaryColor"}));
    QCOMPARE(theme.getPrimaryColor(), QStringLiteral("#123456"));
    QCOMPARE(theme.getFontSizeM(), 44u);
    // Signals fire in the order keys are applied, which is sorted order: fontSizeM comes before
    // primaryColor although the file lists it second.
    QCOMPARE(recorder.fired, (QStringList{"fontSizeMChanged", "primaryColorChanged"}));
    QVERIFY(theme.dynamicPropertyNames().isEmpty());
}

void TestThemeFile::logsEachKey()
{
    const QString path = write("t.theme", "[Theme]\nprimaryColor=#123456\npageTimeout=abc\n");
    UIThemeSpec theme(UIThemeSpec::Blue);
    LogCapture log;
    theme.load(path);
    // Keys are applied in sorted order, so pageTimeout is handled before primaryColor. A value
    // that does not convert logs the changing line followed by a warning, and the remaining keys
    // are still applied.
    QCOMPARE(log.lines(), (QStringList{
                            "[Theme] changing property  \"pageTimeout\" , value:  \"abc\"",
                            "[Theme] warning: failed to set property \"pageTimeout\" , value: \"abc\"",
                            "[Theme] changing property  \"primaryColor\" , value:  \"#123456\"",
                        }));
}

// Only false in any letter case, 0 and an empty value read as false. Any other text, including no
// and off, reads as true. Surrounding quotes are removed before the value is judged.
void TestThemeFile::booleans_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("False") << QByteArray("False") << false;
    QTest::newRow("FALSE") << QByteArray("FALSE") << false;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("no") << QByteArray("no") << true;
    QTest::newRow("off") << QByteArray("off") << true;
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("quoted false") << QByteArray("\"false\"") << false;
}

void TestThemeFile::booleans()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, expected);
    const QString path = write("t.theme", "[Theme]\nshowLanguageFlags=" + text + "\nmessageRelativeTop="
                                              + text + "\n");
    UIThemeSpec theme(UIThemeSpec::Blue);
    // Both properties start at the opposite of the expected value, so a row passes only if the
    // load really writes them.
    theme.setShowLanguageFlags(!expected);
    theme.setMessageRelativeTop(!expected);
    LogCapture log;
    theme.load(path);
    QCOMPARE(theme.getShowLanguageFlags(), expected);
    QCOMPARE(theme.getMessageRelativeTop(), expected);
    // Every text converts to a bool, so no row may log a failed write.
    QVERIFY2(!log.lines().join('\n').contains("failed"), qPrintable(log.lines().join('\n')));
}

// Integer properties take plain numbers, and negative ones where the property is signed. The
// unsigned font sizes refuse -1 and a trailing unit. Text properties take the whole value: quotes
// removed, commas and UTF-8 kept, and an empty value allowed.
void TestThemeFile::values_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected"); // invalid: unchanged, with the warning line

    QTest::newRow("timeout") << QByteArray("pageTimeout=45000") << QByteArray("pageTimeout") << QVariant(45000);
    QTest::newRow("timeout not a number") << QByteArray("pageTimeout=abc") << QByteArray("pageTimeout") << QVariant();
    QTest::newRow("negative margin") << QByteArray("messageTopMargin=-12") << QByteArray("messageTopMargin") << QVariant(-12);
    QTest::newRow("size") << QByteArray("fontSizeXXL=96") << QByteArray("fontSizeXXL") << QVariant(96u);
    QTest::newRow("negative size") << QByteArray("fontSizeXXL=-1") << QByteArray("fontSizeXXL") << QVariant();
    QTest::newRow("size with unit") << QByteArray("fontSizeS=27px") << QByteArray("fontSizeS") << QVariant();
    QTest::newRow("hash colour") << QByteArray("primaryColor=#aa00ff00") << QByteArray("primaryColor") << QVariant("#aa00ff00");
    QTest::newRow("quoted colour") << QByteArray("primaryColor=\"#010203\"") << QByteArray("primaryColor") << QVariant("#010203");
    QTest::newRow("colour name") << QByteArray("textColor=black") << QByteArray("textColor") << QVariant("black");
    // The comma stays part of the text; it does not split the value.
    QTest::newRow("text with comma") << QByteArray("fontFace=Gilroy, Light") << QByteArray("fontFace") << QVariant("Gilroy, Light");
    QTest::newRow("url") << QByteArray("greetingBackground=file:///opt/theme/bg.png") << QByteArray("greetingBackground")
                         << QVariant("file:///opt/theme/bg.png");
    QTest::newRow("utf-8 text") << QByteArray("message=Cacifos \xc3\x81gua") << QByteArray("message")
                                << QVariant(QString::fromUtf8("Cacifos \xc3\x81gua"));
    QTest::newRow("empty text") << QByteArray("message=") << QByteArray("message") << QVariant(QString(""));
}

void TestThemeFile::values()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    const QString path = write("t.theme", "[Theme]\n" + line + "\n");
    UIThemeSpec theme(UIThemeSpec::Orange);
    const QVariantMap before = snapshot(theme);
    LogCapture log;

    theme.load(path);

    // The warning is searched for across the whole log, because a refused value logs its changing
    // line first.
    const bool warned = log.lines().join('\n').contains("[Theme] warning: failed to set property");
    // A row whose expected value is invalid is a refusal. No declared property may then differ
    // from the snapshot, so even a partial write fails the row.
    if (expected.isValid()) {
        QCOMPARE(theme.property(property), expected);
        QVERIFY(!warned);
    } else {
        QCOMPARE(snapshot(theme), before);
        QVERIFY(warned);
    }
}

void TestThemeFile::unknownKeysStayAsDynamicProperties()
{
    // Property names match case-sensitively, so primarycolor is not primaryColor. It is kept as a
    // dynamic property beside sparkle, and the declared primaryColor keeps Purple's value.
    const QString path = write("t.theme", "[Theme]\nprimarycolor=#010203\nsparkle=yes\nfontSizeM=33\n");
    UIThemeSpec theme(UIThemeSpec::Purple);
    LogCapture log;
    theme.load(path);

    QCOMPARE(theme.getPrimaryColor(), QStringLiteral("#9b0096"));
    QCOMPARE(theme.property("primarycolor").toString(), QStringLiteral("#010203"));
    QCOMPARE(theme.property("sparkle").toString(), QStringLiteral("yes"));
    // Only the two unknown keys become dynamic properties; fontSizeM is a declared property and
    // adds none.
    QCOMPARE(theme.dynamicPropertyNames().size(), 2);
    // The keys after the unknown ones are still applied.
    QCOMPARE(theme.getFontSizeM(), 33u);
    QVERIFY(log.lines().contains(
        "[Theme] warning: failed to set property \"primarycolor\" , value: \"#010203\""));
    QVERIFY(log.lines().contains("[Theme] warning: failed to set property \"sparkle\" , value: \"yes\""));
}

void TestThemeFile::keysOutsideTheThemeGroupAreIgnored()
{
    // Only keys directly inside [Theme] count. Top-level keys, other groups and the nested
    // [Theme/Nested] group are all skipped, so one property changes and one line is logged.
    const QString path = write("t.theme",
                               "primaryColor=#000001\n[General]\nsecondaryColor=#000002\n"
                               "[Other]\ntertiaryColor=#000003\n[Theme]\nquaternaryColor=#000004\n"
                               "[Theme/Nested]\nname=deep\n");
    UIThemeSpec theme(UIThemeSpec::Blue);
    const QVariantMap before = snapshot(theme);
    LogCapture log;
    theme.load(path);
    QCOMPARE(changedKeys(before, snapshot(theme)), QStringList{"quaternaryColor"});
    QCOMPARE(log.lines().size(), 1);
}

// Each row must make the whole file fail. A broken group header anywhere, even after a good
// [Theme] group, means none of the file is applied.
void TestThemeFile::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: the path is a directory
    QTest::newRow("unterminated group") << QByteArray("[Theme\nprimaryColor=#000000\n");
    QTest::newRow("good group after a broken one") << QByteArray("[Theme]\nname=x\n[Bro\nfontSizeM=1\n");
    QTest::newRow("a directory") << QByteArray();
}

void TestThemeFile::unreadableFiles()
{
    QFETCH(QByteArray, content);
    const QString path = content.isEmpty() ? m_dir->path() : write("bad.theme", content);
    UIThemeSpec theme(UIThemeSpec::Orange);
    const QVariantMap before = snapshot(theme);
    ThemeSignalRecorder recorder(&theme);
    LogCapture log;

    theme.load(path);

    // A file that fails to parse logs one line with its path quoted. Every property keeps its
    // value and no signal fires.
    QCOMPARE(log.lines(), QStringList{"[Theme] failed to parse theme file \"" + path + "\""});
    QCOMPARE(snapshot(theme), before);
    QCOMPARE(recorder.fired, QStringList());
}

void TestThemeFile::largeFilesManyKeysAndDevicesRefused_data()
{
    QTest::addColumn<QString>("device");  // null: the file below
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("refusal"); // the reason logged; empty: read

    const QString tooLarge = QStringLiteral("a theme file is a regular file of at most 1048576 bytes");
    const QString tooManyKeys = QStringLiteral("a theme file holds at most 1000 keys");
    const QByteArray head = "[Theme]\nprimaryColor=#123456\n";
    QByteArray keys = head;
    // keys grows by whole lines until it first passes kMaxFileSize, so it breaks both limits. Its
    // row expects only the size refusal.
    for (int i = 0; keys.size() <= UIThemeSpec::kMaxFileSize; ++i)
        keys += "key" + QByteArray::number(i) + "=1\n";
    QByteArray padded = head;
    // One comment line pads the file to exactly kMaxFileSize bytes. The prefix "; " takes 2 bytes
    // and the newline 1, hence the minus 3. With the 29-byte head, the run of x is kMaxFileSize
    // minus 32 bytes.
    padded += "; " + QByteArray(int(UIThemeSpec::kMaxFileSize) - padded.size() - 3, 'x') + "\n";
    QCOMPARE(padded.size(), int(UIThemeSpec::kMaxFileSize));
    // primaryColor and then unknown keys, `count` keys in all.
    const auto counted = [&head](int count, const QByteArray &otherGroup) {
        QByteArray text = head + otherGroup;
        for (int i = 1; i < count; ++i)
            text += "k" + QByteArray::number(i) + "=1\n";
        return text;
    };
    QByteArray tiny = head;
    // tiny stops 16 bytes short of the size limit, so the size check passes. Its many short
    // base-36 keys with empty values still go past kMaxKeys, as its row expects.
    for (int i = 0; tiny.size() < UIThemeSpec::kMaxFileSize - 16; ++i)
        tiny += QByteArray::number(i, 36) + "=\n";

    QTest::newRow("keys past the limit") << QString() << keys << tooLarge;
    QTest::newRow("at the limit") << QString() << padded << QString();
    QTest::newRow("one byte over") << QString() << QByteArray(padded + "\n") << tooLarge;
    // /dev/null is not a regular file, so it gets the same refusal as an oversized file.
    QTest::newRow("a device") << "/dev/null" << QByteArray() << tooLarge;
    // Within the size, a file may still hold far more keys than a theme has
    // properties, each a property write and two log lines.
    QTest::newRow("keys at the bound") << QString() << counted(UIThemeSpec::kMaxKeys, QByteArray()) << QString();
    QTest::newRow("one key over") << QString() << counted(UIThemeSpec::kMaxKeys + 1, QByteArray()) << tooManyKeys;
    // Keys under [Other] are never applied, yet they still count toward kMaxKeys.
    QTest::newRow("keys of other groups count") << QString() << counted(UIThemeSpec::kMaxKeys + 1, "[Other]\n")
                                                << tooManyKeys;
    QTest::newRow("tiny keys just under the size limit") << QString() << tiny << tooManyKeys;
}

// Read on the event loop, a file past the limits (or no file at all) is not
// read: nothing changes, and the log says why.
void TestThemeFile::largeFilesManyKeysAndDevicesRefused()
{
    QFETCH(QString, device);
    QFETCH(QByteArray, content);
    QFETCH(QString, refusal);
    const QString path = device.isNull() ? write("large.theme", content) : device;
    UIThemeSpec theme(UIThemeSpec::Orange);
    const QVariantMap before = snapshot(theme);
    LogCapture log;

    theme.load(path);

    // A row that is read may change only primaryColor among the declared properties. The unknown
    // keys of the counted row become dynamic properties, which snapshot does not see.
    if (refusal.isEmpty()) {
        QCOMPARE(changedKeys(before, snapshot(theme)), QStringList{"primaryColor"});
        QVERIFY(log.matching("[Theme] failed").isEmpty());
        return;
    }
    // A refusal logs exactly two lines, the parse failure and then the reason, and adds no dynamic
    // property, so no key was applied.
    QCOMPARE(log.lines(),
             (QStringList{"[Theme] failed to parse theme file \"" + path + "\"", "[Theme] not read: " + refusal}));
    QCOMPARE(snapshot(theme), before);
    QVERIFY(theme.dynamicPropertyNames().isEmpty());
}

void TestThemeFile::missingFileChangesNothing()
{
    UIThemeSpec theme(UIThemeSpec::Orange);
    const QVariantMap before = snapshot(theme);
    LogCapture log;
    // A missing file and an empty path are both ignored silently: no log line, no change, and the
    // missing file is not created.
    theme.load(m_dir->filePath("absent/index.theme"));
    theme.load(QString());
    QCOMPARE(snapshot(theme), before);
    QCOMPARE(log.lines(), QStringList());
    QVERIFY(!QFile::exists(m_dir->filePath("absent/index.theme")));
}

void TestThemeFile::nameAndPathOnlyWhenNamed()
{
    UIThemeSpec theme(UIThemeSpec::Blue);
    theme.setCustomPath("/kept");
    LogCapture log;
    // A load changes name only when the file sets it, and it never changes customPath, even when
    // name is set.
    theme.load(write("a.theme", "[Theme]\nsecondaryColor=#222222\n"));
    QCOMPARE(theme.getName(), QStringLiteral("Blue"));
    QCOMPARE(theme.getCustomPath(), QStringLiteral("/kept"));
    theme.load(write("b.theme", "[Theme]\nname=Autumn\n"));
    QCOMPARE(theme.getName(), QStringLiteral("Autumn"));
    QCOMPARE(theme.getCustomPath(), QStringLiteral("/kept"));
}

void TestThemeFile::listsInstalledThenBuiltInThemes()
{
    QCOMPARE(UIThemeSpec::themesDirectory(), QStringLiteral("/usr/lib/Deskwarden/themes"));
    // Of these entries, only alpha and Beta are folders that hold an index.theme file. gamma has
    // none, .hidden is hidden, delta is a plain file, and epsilon's index.theme is a folder, so
    // none of those four is listed.
    const QString alpha = write("alpha/index.theme", "[Theme]\nname=Ignored\nprimaryColor=#111111\n");
    const QString beta = write("Beta/index.theme", "[Theme]\nfontSizeM=33\n");
    QDir(m_dir->path()).mkpath("gamma");
    write(".hidden/index.theme", "[Theme]\n");
    write("delta", "[Theme]\n");
    QDir(m_dir->path()).mkpath("epsilon/index.theme");
    UIThemeSpec::setThemesDirectory(m_dir->path());

    LogCapture log;
    // The caller owns the returned list, which has no parent; the unique_ptr deletes it.
    std::unique_ptr<QmlListModelWrapper> list(UIThemeSpec::getThemes());
    QVERIFY(list);
    QCOMPARE(list->parent(), nullptr);

    QStringList names, paths;
    for (int i = 0; i < list->size(); ++i) {
        auto *theme = qobject_cast<UIThemeSpec *>(list->at(i));
        QVERIFY(theme);
        QCOMPARE(theme->parent(), list.get());
        names << theme->getName();
        paths << theme->getCustomPath();
    }
    // The three built-in themes come first in a fixed order, then the installed ones. Beta before
    // alpha shows a case-sensitive sort with upper case first. An installed theme is named after
    // its folder, not the name key, which alpha sets to Ignored.
    QCOMPARE(names, (QStringList{"Blue", "Purple", "Orange", "Beta", "alpha"}));
    // Built-in themes have an empty custom path; installed ones carry the absolute path of their
    // index.theme.
    QCOMPARE(paths, (QStringList{"", "", "", QFileInfo(beta).absoluteFilePath(),
                                 QFileInfo(alpha).absoluteFilePath()}));

    // Installed themes start from Blue and take their file over it.
    auto *alphaTheme = qobject_cast<UIThemeSpec *>(list->at(4));
    QCOMPARE(alphaTheme->getPrimaryColor(), QStringLiteral("#111111"));
    QCOMPARE(alphaTheme->getSecondaryColor(), QStringLiteral("#0A91A5"));
    auto *betaTheme = qobject_cast<UIThemeSpec *>(list->at(3));
    QCOMPARE(betaTheme->getFontSizeM(), 33u);
    QCOMPARE(betaTheme->getPrimaryColor(), QStringLiteral("#0F69F0"));
    QCOMPARE(qobject_cast<UIThemeSpec *>(list->at(2))->getPrimaryColor(), QStringLiteral("#FF3300"));

    // The items go with their list.
    QPointer<QObject> item = list->at(0);
    // Deleting the list deletes its child themes, and the QPointer sees the item become null.
    list.reset();
    QVERIFY(!item);
}

void TestThemeFile::listWithoutThemesDirectory()
{
    // With no themes directory, the list holds only the three built-in themes.
    UIThemeSpec::setThemesDirectory(m_dir->filePath("missing"));
    std::unique_ptr<QmlListModelWrapper> list(UIThemeSpec::getThemes());
    QCOMPARE(list->size(), 3);
    QCOMPARE(qobject_cast<UIThemeSpec *>(list->at(0))->getName(), QStringLiteral("Blue"));
    QCOMPARE(qobject_cast<UIThemeSpec *>(list->at(1))->getName(), QStringLiteral("Purple"));
    QCOMPARE(qobject_cast<UIThemeSpec *>(list->at(2))->getName(), QStringLiteral("Orange"));
}

void TestThemeFile::listIsAvailableToQml()
{
    // The appearance page calls it through the meta-object.
    UIThemeSpec::setThemesDirectory(m_dir->filePath("missing"));
    // A default-constructed theme is enough, since getThemes is reached as an invokable on any
    // instance.
    UIThemeSpec theme;
    QmlListModelWrapper *list = nullptr;
    QVERIFY(QMetaObject::invokeMethod(&theme, "getThemes", Q_RETURN_ARG(QmlListModelWrapper *, list)));
    // invokeMethod returns the same caller-owned list as a direct call, so the unique_ptr takes
    // ownership of it.
    std::unique_ptr<QmlListModelWrapper> owned(list);
    QVERIFY(owned);
    QCOMPARE(owned->size(), 3);
}

QTEST_GUILESS_MAIN(TestThemeFile)
#include "tst_themefile.moc"
