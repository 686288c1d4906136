// The theme model: its QML-facing shape, the built-in themes, copy() and the
// theme images.
#include "app/uithemespec.h"
#include "tst_themesupport.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

// Property name -> notify signal, in the order QML sees the properties.
const QList<QPair<QByteArray, QByteArray>> kProperties = {
    {"name", "nameChanged"},
    {"greetingBarName", "greetingBarNameChanged"},
    {"greetingBackground", "greetingBackgroundChanged"},
    {"textColor", "textColorChanged"},
    {"buttonShadowColor", "buttonShadowColorChanged"},
    {"translucentBackground", "translucentBackgroundChanged"},
    {"primaryColor", "primaryColorChanged"},
    {"secondaryColor", "secondaryColorChanged"},
    {"tertiaryColor", "tertiaryColorChanged"},
    {"quaternaryColor", "quaternaryColorChanged"},
    {"message", "messageChanged"},
    {"doorAmbient", "doorAmbientColorChanged"},
    {"doorCooled", "doorCooledColorChanged"},
    {"doorFrozen", "doorFrozenColorChanged"},
    {"doorController", "doorControllerColorChanged"},
    {"doorInexistent", "doorInexistentColorChanged"},
    {"doorError", "doorErrorColorChanged"},
    {"logoBrand", "logoBrandChanged"},
    {"pageTimeout", "pageTimeoutChanged"},
    {"showPasswordCharacter", "showPasswordCharacterChanged"},
    {"fontFace", "fontFaceChanged"},
    {"fontMonoFace", "fontFaceMonoChanged"},
    {"showLanguageFlags", "showLanguageFlagsChanged"},
    {"languageBarBGColor", "languageBarBGColorChanged"},
    {"languageBarFGColor", "languageBarFGColorChanged"},
    {"logoVisible", "logoVisibleChanged"},
    {"brandLogoVisible", "brandLogoVisibleChanged"},
    {"fontSizeXXS", "fontSizeXXSChanged"},
    {"fontSizeXS", "fontSizeXSChanged"},
    {"fontSizeS", "fontSizeSChanged"},
    {"fontSizeM", "fontSizeMChanged"},
    {"fontSizeL", "fontSizeLChanged"},
    {"fontSizeXL", "fontSizeXLChanged"},
    {"fontSizeXXL", "fontSizeXXLChanged"},
    {"messageHCenterParent", "messageHCenterParentChanged"},
    {"messageHCenterOffset", "messageHCenterOffsetChanged"},
    {"messageVCenterParent", "messageVCenterParentChanged"},
    {"messageVCenterOffset", "messageVCenterOffsetChanged"},
    {"messageRelativeTop", "messageRelativeTopChanged"},
    {"messageTopMargin", "messageTopMarginChanged"},
    {"messageRelativeBottom", "messageRelativeBottomChanged"},
    {"messageBottomMargin", "messageBottomMarginChanged"},
    {"messageRelativeLeft", "messageRelativeLeftChanged"},
    {"messageLeftMargin", "messageLeftMarginChanged"},
    {"messageRelativeRight", "messageRelativeRightChanged"},
    {"messageRightMargin", "messageRightMarginChanged"},
    {"useBlackIcons", "useBlackIconsChanged"},
};

// Signals in the order the class declares them, which is not the property order of kProperties:
// for example, translucentBackgroundChanged comes after languageBarFGColorChanged, and
// brandLogoVisibleChanged comes near the end.
const QStringList kSignalOrder = {
    "nameChanged", "greetingBarNameChanged", "greetingBackgroundChanged", "textColorChanged",
    "buttonShadowColorChanged", "primaryColorChanged", "secondaryColorChanged",
    "tertiaryColorChanged", "quaternaryColorChanged", "messageChanged", "doorAmbientColorChanged",
    "doorCooledColorChanged", "doorFrozenColorChanged", "doorControllerColorChanged",
    "doorInexistentColorChanged", "doorErrorColorChanged", "logoBrandChanged",
    "pageTimeoutChanged", "showPasswordCharacterChanged", "fontFaceChanged",
    "fontFaceMonoChanged", "showLanguageFlagsChanged", "languageBarBGColorChanged",
    "languageBarFGColorChanged", "translucentBackgroundChanged", "logoVisibleChanged",
    "fontSizeXXSChanged", "fontSizeXSChanged", "fontSizeSChanged", "fontSizeMChanged",
    "fontSizeLChanged", "fontSizeXLChanged", "fontSizeXXLChanged", "messageRelativeTopChanged",
    "messageTopMarginChanged", "messageRelativeBottomChanged", "messageBottomMarginChanged",
    "messageRelativeLeftChanged", "messageLeftMarginChanged", "messageRelativeRightChanged",
    "messageRightMarginChanged", "messageHCenterParentChanged", "messageHCenterOffsetChanged",
    "messageVCenterParentChanged", "messageVCenterOffsetChanged", "brandLogoVisibleChanged",
    "useBlackIconsChanged",
};

// The seven font-size signals, smallest to largest; they are used both to check that each fires
// once on a theme switch and as the part of copy's emission order that follows the colours.
const QStringList kFontSizeSignals = {"fontSizeXXSChanged", "fontSizeXSChanged",
                                      "fontSizeSChanged",   "fontSizeMChanged",
                                      "fontSizeLChanged",   "fontSizeXLChanged",
                                      "fontSizeXXLChanged"};

// The twelve placement signals in the order copy emits them: the relative and margin pairs for
// top, bottom, left and right, then the horizontal and vertical centre pairs.
const QStringList kPlacementSignals = {
    "messageRelativeTopChanged",   "messageTopMarginChanged",     "messageRelativeBottomChanged",
    "messageBottomMarginChanged",  "messageRelativeLeftChanged",  "messageLeftMarginChanged",
    "messageRelativeRightChanged", "messageRightMarginChanged",   "messageHCenterParentChanged",
    "messageHCenterOffsetChanged", "messageVCenterParentChanged", "messageVCenterOffsetChanged"};

// Values no theme uses, one per property.
QVariant unusualValue(const QObject *object, const QMetaProperty &property, int salt)
{
    // The value is picked by the property's type; a type other than these four gives an invalid
    // QVariant.
    switch (property.userType()) {
    case QMetaType::QString:
        // The salt scales a grey step, reduced modulo 0xffffff, and is padded to six hex digits:
        // salt 0 gives "#101010" and salt 2 gives "#303030", while salt 15 gives 0x1010100 %
        // 0xffffff = 0x10101, shown as "#010101".
        return QStringLiteral("#%1").arg(0x101010 * (salt + 1) % 0xffffff, 6, 16, QLatin1Char('0'));
    case QMetaType::Int:
        // The result is always negative (salt 0 gives -3), while every int in the built-in themes
        // is 0 or 20000, so a write always changes the value.
        return -(salt + 3);
    case QMetaType::UInt:
        // Values start at 100, above every built-in font size (18 to 80), so a write always
        // changes the value.
        return uint(100 + salt);
    case QMetaType::Bool:
        // The current value is negated, so the write flips the flag whatever the theme set.
        return !property.read(object).toBool();
    }
    return {};
}

// One row per built-in theme, in a column "theme".
void addEveryTheme()
{
    // Custom gets no row, because constructing with it throws, as constructorRejectsCustom checks.
    QTest::addColumn<UIThemeSpec::Theme>("theme");
    QTest::newRow("Orange") << UIThemeSpec::Orange;
    QTest::newRow("Purple") << UIThemeSpec::Purple;
    QTest::newRow("Blue") << UIThemeSpec::Blue;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void metaObjectShape();
    void accessorsReachTheirProperty();
    void settersAlwaysNotify_data();
    void settersAlwaysNotify();
    void constructionDefaults_data();
    void constructionDefaults();
    void builtInThemes_data();
    void builtInThemes();
    void fromString_data();
    void fromString();
    void setThemeByName_data();
    void setThemeByName();
    void setThemeRejectsOtherValues_data();
    void setThemeRejectsOtherValues();
    void constructorRejectsCustom();
    void themeSwitchNotifiesSizesAndPlacements();
    void qmlBindingsFollowThemeSwitch();
    void qmlCreatesThemes();
    void copyFollowsItsOrder();
    void copyKeepsUseBlackIcons_data();
    void copyKeepsUseBlackIcons();
    void copyOfNullIsRefused();
    void themeImages_data();
    void themeImages();
};

void TestTheme::metaObjectShape()
{
    // Counting starts at propertyOffset, so QObject's own objectName property is left out and only
    // the 47 theme properties are compared.
    const QMetaObject &meta = UIThemeSpec::staticMetaObject;
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), kProperties.size());
    for (int i = 0; i < kProperties.size(); ++i) {
        const QMetaProperty property = meta.property(meta.propertyOffset() + i);
        QCOMPARE(property.name(), kProperties.at(i).first.constData());
        // QML bindings need each property to be readable and writable and to have a notify signal;
        // the property's name is printed when one is missing.
        QVERIFY2(property.isReadable() && property.isWritable() && property.hasNotifySignal(),
                 property.name());
        // Notify names do not always follow the property name: doorAmbient notifies with
        // doorAmbientColorChanged, and fontMonoFace notifies with fontFaceMonoChanged.
        QCOMPARE(property.notifySignal().name(), kProperties.at(i).second);
    }

    QStringList signalNames, slotSignatures;
    // Starting at methodOffset skips QObject's own signals and slots, such as destroyed and
    // deleteLater.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signalNames << QString::fromLatin1(method.name());
        else if (method.methodType() == QMetaMethod::Slot)
            slotSignatures << QString::fromLatin1(method.methodSignature());
    }
    QCOMPARE(signalNames, kSignalOrder);
    // Exactly these three slots exist, by full signature, so the pointer type of copy's argument
    // is checked too.
    QCOMPARE(slotSignatures, (QStringList{"getThemes()", "copy(UIThemeSpec*)", "setTheme(QString)"}));

    const QMetaEnum theme = QMetaEnum::fromType<UIThemeSpec::Theme>();
    // There are four keys numbered 0 to 3, so Custom, 17 and -1 are the values that
    // setThemeRejectsOtherValues expects to fail.
    QCOMPARE(theme.keyCount(), 4);
    QCOMPARE(theme.keyToValue("Orange"), 0);
    QCOMPARE(theme.keyToValue("Purple"), 1);
    QCOMPARE(theme.keyToValue("Blue"), 2);
    QCOMPARE(theme.keyToValue("Custom"), 3);
}

void TestTheme::accessorsReachTheirProperty()
{
    // Each named setter writes what its getter and its property read back.
    UIThemeSpec t;
    // Where a literal is compared, the written value itself is confirmed; where the property is
    // compared with the getter, the two are checked to read the same member.
    t.setName("n"); QCOMPARE(t.getName(), QStringLiteral("n"));
    t.setGreetingBarName("gb"); QCOMPARE(t.property("greetingBarName").toString(), t.getGreetingBarName());
    t.setGreetingBackground("gw"); QCOMPARE(t.property("greetingBackground").toString(), QStringLiteral("gw"));
    t.setTextColor("c1"); QCOMPARE(t.property("textColor").toString(), t.getTextColor());
    t.setButtonShadowColor("c2"); QCOMPARE(t.property("buttonShadowColor").toString(), t.getButtonShadowColor());
    t.setTranslucentBackground("c3"); QCOMPARE(t.property("translucentBackground").toString(), t.getTranslucentBackground());
    t.setPrimaryColor("c4"); QCOMPARE(t.property("primaryColor").toString(), t.getPrimaryColor());
    t.setSecondaryColor("c5"); QCOMPARE(t.property("secondaryColor").toString(), t.getSecondaryColor());
    t.setTertiaryColor("c6"); QCOMPARE(t.property("tertiaryColor").toString(), t.getTertiaryColor());
    t.setQuaternaryColor("c7"); QCOMPARE(t.property("quaternaryColor").toString(), t.getQuaternaryColor());
    t.setMessage("m"); QCOMPARE(t.property("message").toString(), t.getMessage());
    t.setDoorAmbientColor("d1"); QCOMPARE(t.property("doorAmbient").toString(), t.getDoorAmbientColor());
    t.setDoorCooledColor("d2"); QCOMPARE(t.property("doorCooled").toString(), t.getDoorCooledColor());
    t.setDoorFrozenColor("d3"); QCOMPARE(t.property("doorFrozen").toString(), t.getDoorFrozenColor());
    t.setDoorControllerColor("d4"); QCOMPARE(t.property("doorController").toString(), t.getDoorControllerColor());
    t.setDoorInexistentColor("d5"); QCOMPARE(t.property("doorInexistent").toString(), t.getDoorInexistentColor());
    t.setDoorErrorColor("d6"); QCOMPARE(t.property("doorError").toString(), t.getDoorErrorColor());
    t.setLogoBrand("l"); QCOMPARE(t.property("logoBrand").toString(), t.getLogoBrand());
    t.setPageTimeout(1234); QCOMPARE(t.property("pageTimeout").toInt(), t.getPageTimeout());
    t.setShowPasswordCharacter(true); QCOMPARE(t.property("showPasswordCharacter").toBool(), t.getShowPasswordCharacter());
    t.setFontFace("f1"); QCOMPARE(t.property("fontFace").toString(), t.getFontFace());
    t.setFontMonoFace("f2"); QCOMPARE(t.property("fontMonoFace").toString(), t.getFontMonoFace());
    t.setShowLanguageFlags(false); QCOMPARE(t.property("showLanguageFlags").toBool(), t.getShowLanguageFlags());
    t.setLanguageBarBGColor("b1"); QCOMPARE(t.property("languageBarBGColor").toString(), t.getLanguageBarBGColor());
    t.setLanguageBarFGColor("b2"); QCOMPARE(t.property("languageBarFGColor").toString(), t.getLanguageBarFGColor());
    t.setLogoVisible(false); QCOMPARE(t.property("logoVisible").toBool(), t.getLogoVisible());
    t.setBrandLogoVisible(false); QCOMPARE(t.property("brandLogoVisible").toBool(), t.getBrandLogoVisible());
    t.setfontSizeXXS(1); QCOMPARE(t.property("fontSizeXXS").toUInt(), t.getfontSizeXXS());
    t.setfontSizeXS(2); QCOMPARE(t.property("fontSizeXS").toUInt(), t.getfontSizeXS());
    t.setfontSizeS(3); QCOMPARE(t.property("fontSizeS").toUInt(), t.getfontSizeS());
    t.setFontSizeM(4); QCOMPARE(t.property("fontSizeM").toUInt(), t.getFontSizeM());
    t.setFontSizeL(5); QCOMPARE(t.property("fontSizeL").toUInt(), t.getFontSizeL());
    t.setFontSizeXL(6); QCOMPARE(t.property("fontSizeXL").toUInt(), t.getFontSizeXL());
    t.setFontSizeXXL(7); QCOMPARE(t.property("fontSizeXXL").toUInt(), t.getFontSizeXXL());
    t.setMessageHCenterParent(true); QCOMPARE(t.property("messageHCenterParent").toBool(), t.getMessageHCenterParent());
    t.setMessageHCenterOffset(8); QCOMPARE(t.property("messageHCenterOffset").toInt(), t.getMessageHCenterOffset());
    t.setMessageVCenterParent(true); QCOMPARE(t.property("messageVCenterParent").toBool(), t.getMessageVCenterParent());
    t.setMessageVCenterOffset(9); QCOMPARE(t.property("messageVCenterOffset").toInt(), t.getMessageVCenterOffset());
    t.setMessageRelativeTop(true); QCOMPARE(t.property("messageRelativeTop").toBool(), t.getMessageRelativeTop());
    t.setMessageTopMargin(10); QCOMPARE(t.property("messageTopMargin").toInt(), t.getMessageTopMargin());
    t.setMessageRelativeBottom(true); QCOMPARE(t.property("messageRelativeBottom").toBool(), t.getMessageRelativeBottom());
    t.setMessageBottomMargin(11); QCOMPARE(t.property("messageBottomMargin").toInt(), t.getMessageBottomMargin());
    t.setMessageRelativeLeft(true); QCOMPARE(t.property("messageRelativeLeft").toBool(), t.getMessageRelativeLeft());
    t.setMessageLeftMargin(12); QCOMPARE(t.property("messageLeftMargin").toInt(), t.getMessageLeftMargin());
    t.setMessageRelativeRight(true); QCOMPARE(t.property("messageRelativeRight").toBool(), t.getMessageRelativeRight());
    t.setMessageRightMargin(13); QCOMPARE(t.property("messageRightMargin").toInt(), t.getMessageRightMargin());
    t.setUseBlackIcons(true); QCOMPARE(t.property("useBlackIcons").toBool(), t.getUseBlackIcons());
    // The custom path is not a property, so it can only be reached through its accessors and is
    // not part of a snapshot.
    t.setCustomPath("/p"); QCOMPARE(t.getCustomPath(), QStringLiteral("/p"));

    // All 47 now hold what was written, so no two setters share a member.
    const QVariantMap values = snapshot(t);
    // A later setter writing into an earlier one's member would show up here as a wrong value;
    // these spot checks cover a string, a uint, an int and a door colour.
    QCOMPARE(values.value("greetingBarName").toString(), QStringLiteral("gb"));
    QCOMPARE(values.value("fontSizeXXS").toUInt(), 1u);
    QCOMPARE(values.value("messageRightMargin").toInt(), 13);
    QCOMPARE(values.value("doorError").toString(), QStringLiteral("d6"));
}

void TestTheme::settersAlwaysNotify_data()
{
    QTest::addColumn<QByteArray>("property");
    // One row per property, named after it, so a failing setter is reported by its name.
    for (const auto &entry : kProperties)
        QTest::newRow(entry.first.constData()) << entry.first;
}

void TestTheme::settersAlwaysNotify()
{
    QFETCH(QByteArray, property);
    UIThemeSpec theme(UIThemeSpec::Blue);
    const QMetaProperty meta = theme.metaObject()->property(theme.metaObject()->indexOfProperty(property));
    QSignalSpy spy(&theme, meta.notifySignal());

    // Writing the current value back twice must emit twice, so the setters notify even when
    // nothing changes.
    const QVariant same = meta.read(&theme);
    QVERIFY(meta.write(&theme, same));
    QVERIFY(meta.write(&theme, same));
    QCOMPARE(spy.count(), 2);

    // The property index is the salt, so each property gets its own unusual value, which is also
    // different from what Blue set.
    const QVariant other = unusualValue(&theme, meta, meta.propertyIndex());
    QVERIFY(meta.write(&theme, other));
    QCOMPARE(meta.read(&theme), other);
    // The third emission comes from the real change; the read-back confirms that the unusual value
    // was stored.
    QCOMPARE(spy.count(), 3);
}

void TestTheme::constructionDefaults_data()
{
    addEveryTheme();
}

void TestTheme::constructionDefaults()
{
    QFETCH(UIThemeSpec::Theme, theme);
    // These defaults are the same whichever built-in theme is chosen, and a theme built without a
    // parent has none.
    UIThemeSpec instance(theme);
    QCOMPARE(instance.getMessage(), QStringLiteral("Vantorys by Norvale"));
    QCOMPARE(instance.getPageTimeout(), 20000);
    QCOMPARE(instance.getShowPasswordCharacter(), false);
    QCOMPARE(instance.getUseBlackIcons(), false);
    QCOMPARE(instance.getCustomPath(), QString());
    QCOMPARE(instance.getBrandLogoVisible(), true);
    QCOMPARE(instance.getLogoBrand(), QStringLiteral("qrc:///icons/logo_brand.png"));
    QCOMPARE(instance.parent(), nullptr);

    QObject owner;
    // The child is deleted with owner at the end of the test, so the raw new does not leak.
    auto *child = new UIThemeSpec(theme, &owner);
    QCOMPARE(child->parent(), &owner);
}

void TestTheme::builtInThemes_data()
{
    QTest::addColumn<UIThemeSpec::Theme>("theme");
    QTest::addColumn<QVariantMap>("expected");

    // There are 40 values shared by every built-in theme; the helper below adds the 7 that differ
    // by theme (the name, two image URLs and four colours), 47 in all, one per property.
    const QVariantMap common{
        {"textColor", "white"},
        {"doorAmbient", "#9966FF"},
        {"doorCooled", "#66CCFF"},
        {"doorFrozen", "#0000FF"},
        {"doorController", "#333333"},
        {"doorInexistent", "#999999"},
        {"doorError", "#999999"},
        {"fontFace", "Gilroy Light"},
        {"fontMonoFace", "HyperFont"},
        {"showLanguageFlags", true},
        {"languageBarBGColor", "transparent"},
        {"languageBarFGColor", "white"},
        {"buttonShadowColor", "#35ffffff"},
        {"translucentBackground", "#88121212"},
        {"fontSizeXXS", 18u}, {"fontSizeXS", 22u}, {"fontSizeS", 27u}, {"fontSizeM", 30u},
        {"fontSizeL", 42u}, {"fontSizeXL", 50u}, {"fontSizeXXL", 80u},
        {"logoVisible", true},
        {"logoBrand", "qrc:///icons/logo_brand.png"},
        {"brandLogoVisible", true},
        {"messageHCenterParent", false}, {"messageHCenterOffset", 0},
        {"messageVCenterParent", false}, {"messageVCenterOffset", 0},
        {"messageRelativeTop", false}, {"messageTopMargin", 0},
        {"messageRelativeBottom", false}, {"messageBottomMargin", 0},
        {"messageRelativeLeft", false}, {"messageLeftMargin", 0},
        {"messageRelativeRight", false}, {"messageRightMargin", 0},
        {"message", "Vantorys by Norvale"},
        {"pageTimeout", 20000},
        {"showPasswordCharacter", false},
        {"useBlackIcons", false},
    };
    const auto with = [&common](const QString &name, const char *p1, const char *p2, const char *p3,
                                const char *p4) {
        QVariantMap values = common;
        values.insert("name", name);
        values.insert("greetingBarName", QStringLiteral("qrc:///Themes/%1/bar.png").arg(name));
        values.insert("greetingBackground", QStringLiteral("qrc:///Themes/%1/wallpaper.png").arg(name));
        values.insert("primaryColor", p1);
        values.insert("secondaryColor", p2);
        values.insert("tertiaryColor", p3);
        values.insert("quaternaryColor", p4);
        return values;
    };
    QTest::newRow("Orange") << UIThemeSpec::Orange
                            << with("Orange", "#FF3300", "#F44B00", "#F48400", "#F3A200");
    QTest::newRow("Blue") << UIThemeSpec::Blue
                          << with("Blue", "#0F69F0", "#0A91A5", "#05B955", "#46BE14");
    QTest::newRow("Purple") << UIThemeSpec::Purple
                            << with("Purple", "#9b0096", "#c1116f", "#e11e50", "#ff2832");
}

void TestTheme::builtInThemes()
{
    QFETCH(UIThemeSpec::Theme, theme);
    QFETCH(QVariantMap, expected);

    UIThemeSpec built(theme);
    const QVariantMap values = snapshot(built);
    // Comparing the keys first makes sure the snapshot has no property missing from, or added to,
    // the expected map before the values are compared.
    QCOMPARE(values.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(values.value(it.key()) == it.value(),
                 qPrintable(it.key() + ": " + values.value(it.key()).toString()));

    // Switching to it from another theme, after local changes, gives the same.
    UIThemeSpec switched(theme == UIThemeSpec::Blue ? UIThemeSpec::Orange : UIThemeSpec::Blue);
    // A local size, placement and logo visibility change that setTheme must reset to the shared
    // values, for the snapshot to equal a fresh theme.
    switched.setFontSizeM(99);
    switched.setMessageRelativeLeft(true);
    switched.setLogoVisible(false);
    switched.setTheme(theme);
    QCOMPARE(snapshot(switched), values);
}

void TestTheme::fromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<UIThemeSpec::Theme>("expected");
    // fromString ignores case but does not trim; anything else, including "custom" itself, an
    // empty string and a null string, maps to Custom.
    QTest::newRow("orange") << "orange" << UIThemeSpec::Orange;
    QTest::newRow("Orange") << "Orange" << UIThemeSpec::Orange;
    QTest::newRow("BLUE") << "BLUE" << UIThemeSpec::Blue;
    QTest::newRow("blue") << "blue" << UIThemeSpec::Blue;
    QTest::newRow("PuRpLe") << "PuRpLe" << UIThemeSpec::Purple;
    QTest::newRow("leading blank") << " blue" << UIThemeSpec::Custom;
    QTest::newRow("trailing blank") << "orange " << UIThemeSpec::Custom;
    QTest::newRow("empty") << "" << UIThemeSpec::Custom;
    QTest::newRow("null") << QString() << UIThemeSpec::Custom;
    QTest::newRow("green") << "green" << UIThemeSpec::Custom;
    QTest::newRow("custom") << "custom" << UIThemeSpec::Custom;
}

void TestTheme::fromString()
{
    QFETCH(QString, text);
    QFETCH(UIThemeSpec::Theme, expected);
    QCOMPARE(UIThemeSpec::fromString(text), expected);
}

void TestTheme::setThemeByName_data()
{
    QTest::addColumn<QString>("text");
    // An empty expected name means that the text is refused, and the theme must stay exactly as it
    // was.
    QTest::addColumn<QString>("expectedName"); // empty: nothing applied
    QTest::newRow("Blue") << "Blue" << "Blue";
    QTest::newRow("Purple") << "Purple" << "Purple";
    QTest::newRow("Orange") << "Orange" << "Orange";
    // Unlike fromString, setTheme by name is case-sensitive: "blue" and "PURPLE" change nothing.
    QTest::newRow("lower-case blue") << "blue" << "";
    QTest::newRow("upper-case PURPLE") << "PURPLE" << "";
    QTest::newRow("leading blank") << " Blue" << "";
    QTest::newRow("empty") << "" << "";
    // The text "Custom" is refused quietly, with no throw and no log line, unlike the enum
    // overload, which throws.
    QTest::newRow("Custom") << "Custom" << "";
}

void TestTheme::setThemeByName()
{
    QFETCH(QString, text);
    QFETCH(QString, expectedName);

    UIThemeSpec theme(UIThemeSpec::Orange);
    // A non-theme name and size make any partial application show up in the snapshot comparison.
    theme.setName("mine");
    theme.setFontSizeM(99);
    const QVariantMap before = snapshot(theme);
    ThemeSignalRecorder recorder(&theme);
    LogCapture log;

    // Through the meta-object, as QML calls it.
    QVERIFY(QMetaObject::invokeMethod(&theme, "setTheme", Q_ARG(QString, text)));

    // Nothing may be logged, whether the name is taken or refused.
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
    if (expectedName.isEmpty()) {
        QCOMPARE(snapshot(theme), before);
        QCOMPARE(recorder.fired, QStringList());
    } else {
        // The expected state is a fresh theme built from the name, so the whole snapshot, and not
        // just the name, must match it.
        QCOMPARE(snapshot(theme), snapshot(UIThemeSpec(UIThemeSpec::fromString(expectedName))));
        QVERIFY(recorder.fired.contains("nameChanged"));
    }
}

void TestTheme::setThemeRejectsOtherValues_data()
{
    QTest::addColumn<int>("value");
    // Custom (3), a value past the last key and a negative value must all throw.
    QTest::newRow("Custom") << int(UIThemeSpec::Custom);
    QTest::newRow("outside the enumeration") << 17;
    QTest::newRow("negative") << -1;
}

void TestTheme::setThemeRejectsOtherValues()
{
    QFETCH(int, value);
    UIThemeSpec theme(UIThemeSpec::Purple);
    theme.setFontFace("Other");
    theme.setfontSizeXS(5);
    theme.setMessageTopMargin(40);

    // The enum overload throws std::logic_error with this message instead of ignoring the value.
    try {
        theme.setTheme(static_cast<UIThemeSpec::Theme>(value));
        QFAIL("no exception");
    } catch (const std::logic_error &error) {
        QCOMPARE(error.what(), "cannot construct with this theme");
    }
    // The shared part is applied before the value is looked at.
    QCOMPARE(theme.getFontFace(), QStringLiteral("Gilroy Light"));
    // The shared values are back to their defaults (22 is the shared XS size, 0 the margin), while
    // the name and primary colour are still Purple's, left from before the throw.
    QCOMPARE(theme.getfontSizeXS(), 22u);
    QCOMPARE(theme.getMessageTopMargin(), 0);
    QCOMPARE(theme.getName(), QStringLiteral("Purple"));
    QCOMPARE(theme.getPrimaryColor(), QStringLiteral("#9b0096"));
}

void TestTheme::constructorRejectsCustom()
{
    QObject owner;
    // A throwing constructor must leave no half-built child attached to the parent.
    QVERIFY_EXCEPTION_THROWN(UIThemeSpec(UIThemeSpec::Custom, &owner), std::logic_error);
    QVERIFY(owner.children().isEmpty());
}

void TestTheme::themeSwitchNotifiesSizesAndPlacements()
{
    UIThemeSpec theme(UIThemeSpec::Blue);
    // Local sizes and placements that differ from every built-in value, so the reset has something
    // to undo.
    theme.setfontSizeXXS(1);
    theme.setFontSizeM(99);
    theme.setFontSizeXXL(120);
    theme.setMessageRelativeBottom(true);
    theme.setMessageBottomMargin(64);
    theme.setMessageHCenterParent(true);
    theme.setMessageHCenterOffset(-30);

    // The recorder is attached after the local changes, so it counts only what setTheme emits.
    ThemeSignalRecorder recorder(&theme);
    theme.setTheme(UIThemeSpec::Orange);

    // Each size and placement signal fires once, so screens already shown follow.
    for (const QString &signal : kFontSizeSignals + kPlacementSignals)
        QVERIFY2(recorder.fired.count(signal) == 1, qPrintable(signal));
    // These are the shared values from builtInThemes_data: sizes 18, 30 and 80, all flags false
    // and all offsets 0.
    QCOMPARE(theme.getfontSizeXXS(), 18u);
    QCOMPARE(theme.getFontSizeM(), 30u);
    QCOMPARE(theme.getFontSizeXXL(), 80u);
    QCOMPARE(theme.getMessageRelativeBottom(), false);
    QCOMPARE(theme.getMessageBottomMargin(), 0);
    QCOMPARE(theme.getMessageHCenterParent(), false);
    QCOMPARE(theme.getMessageHCenterOffset(), 0);

    // setTheme leaves these alone.
    for (const char *untouched : {"messageChanged", "pageTimeoutChanged",
                                  "showPasswordCharacterChanged", "useBlackIconsChanged"})
        QVERIFY2(!recorder.fired.contains(untouched), untouched);
}

void TestTheme::qmlBindingsFollowThemeSwitch()
{
    // The theme is exposed to QML as a context property, so its bindings follow its notify
    // signals.
    UIThemeSpec theme(UIThemeSpec::Orange);
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("AppStyle", &theme);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick 2.0
        Item {
            property int promptSize: AppStyle.fontSizeM
            property int doorNumberSize: AppStyle.fontSizeXXL
            property bool anchoredLeft: AppStyle.messageRelativeLeft
            property int leftMargin: AppStyle.messageLeftMargin
            property color page: AppStyle.primaryColor
            Image { id: wallpaper; source: AppStyle.greetingBackground }
            property int wallpaperStatus: wallpaper.status
            property int wallpaperWidth: wallpaper.sourceSize.width
        })", QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    QCOMPARE(root->property("promptSize").toInt(), 30);
    // A status of 1 means the image is ready, and 1280 is the wallpaper width that themeImages
    // also checks.
    QCOMPARE(root->property("wallpaperStatus").toInt(), 1); // Image.Ready
    QCOMPARE(root->property("wallpaperWidth").toInt(), 1280);

    // An installed theme, then an administrator's switch back to a built-in one.
    theme.setFontSizeM(36);
    theme.setFontSizeXXL(96);
    theme.setMessageRelativeLeft(true);
    theme.setMessageLeftMargin(48);
    QCOMPARE(root->property("promptSize").toInt(), 36);
    QCOMPARE(root->property("anchoredLeft").toBool(), true);

    // The switch must emit for each changed value, so the bindings return to the shared 30, 80,
    // false and 0 and to Blue's primary colour.
    theme.setTheme(UIThemeSpec::Blue);
    QCOMPARE(root->property("promptSize").toInt(), 30);
    QCOMPARE(root->property("doorNumberSize").toInt(), 80);
    QCOMPARE(root->property("anchoredLeft").toBool(), false);
    QCOMPARE(root->property("leftMargin").toInt(), 0);
    QCOMPARE(root->property("page").value<QColor>(), QColor("#0F69F0"));
    // The wallpaper URL changes with the theme, so the image reloads and may pass through loading
    // before it is ready again; QTRY waits for that.
    QTRY_COMPARE(root->property("wallpaperStatus").toInt(), 1);
}

void TestTheme::qmlCreatesThemes()
{
    // Registered so that QML can create a theme with no arguments; the name check below shows that
    // such a theme starts as Orange.
    qmlRegisterType<UIThemeSpec>("pt.norvale", 1, 0, "UIThemeSpec");
    // With a themes directory that does not exist, there are no installed themes to find, so
    // getThemes yields only the three built-ins.
    UIThemeSpec::setThemesDirectory(QStringLiteral("/nonexistent-bk-themes"));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick 2.0
        import pt.norvale 1.0
        Item {
            UIThemeSpec { id: own }
            property string ownName: own.name
            property int ownTimeout: own.pageTimeout
            property int themeCount: own.getThemes().size
            function pick(name) { own.setTheme(name) }
        })", QUrl());
    std::unique_ptr<QObject> root(component.create());
    // The directory is reset right after creation, before any check can return early, so later
    // tests see the normal directory.
    UIThemeSpec::resetThemesDirectory();
    QVERIFY2(root, qPrintable(component.errorString()));
    QCOMPARE(root->property("ownName").toString(), QStringLiteral("Orange"));
    QCOMPARE(root->property("ownTimeout").toInt(), 20000);
    QCOMPARE(root->property("themeCount").toInt(), 3);
    // The QML function takes an untyped argument, so the name is passed as a QVariant; it reaches
    // setTheme(QString) from inside QML.
    QMetaObject::invokeMethod(root.get(), "pick", Q_ARG(QVariant, QStringLiteral("Purple")));
    QCOMPARE(root->property("ownName").toString(), QStringLiteral("Purple"));
}

void TestTheme::copyFollowsItsOrder()
{
    UIThemeSpec source(UIThemeSpec::Purple);
    const QMetaObject &meta = UIThemeSpec::staticMetaObject;
    // Every property gets a salted unusual value, so each differs from the Orange target and each
    // copied signal comes from a real change.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        QVERIFY(meta.property(i).write(&source, unusualValue(&source, meta.property(i), i)));
    // The custom path is outside the meta-object, so it is set separately; copy carries it over,
    // as the last check shows.
    source.setCustomPath("/usr/lib/Deskwarden/themes/x/index.theme");

    UIThemeSpec target(UIThemeSpec::Orange);
    ThemeSignalRecorder recorder(&target);
    // Called through the meta-object, as QML does, which also checks that the UIThemeSpec pointer
    // argument type works there.
    QVERIFY(QMetaObject::invokeMethod(&target, "copy", Q_ARG(UIThemeSpec *, &source)));

    // Copy's order differs from the declaration order: greetingBackground comes before
    // greetingBarName, message is fourth, and brandLogoVisible comes before pageTimeout.
    // useBlackIcons is absent because copy does not touch it.
    const QStringList expectedOrder = QStringList{
        "nameChanged", "greetingBackgroundChanged", "greetingBarNameChanged", "messageChanged",
        "textColorChanged", "buttonShadowColorChanged", "primaryColorChanged",
        "secondaryColorChanged", "tertiaryColorChanged", "quaternaryColorChanged",
        "doorAmbientColorChanged", "doorCooledColorChanged", "doorFrozenColorChanged",
        "doorControllerColorChanged", "doorInexistentColorChanged", "doorErrorColorChanged",
        "logoBrandChanged", "brandLogoVisibleChanged", "pageTimeoutChanged", "logoVisibleChanged",
        "showPasswordCharacterChanged", "fontFaceChanged", "fontFaceMonoChanged",
        "showLanguageFlagsChanged", "languageBarBGColorChanged", "languageBarFGColorChanged",
        "translucentBackgroundChanged"}
        + kFontSizeSignals + kPlacementSignals;
    QCOMPARE(recorder.fired, expectedOrder);

    QVariantMap expected = snapshot(source);
    // The target keeps its own useBlackIcons, Orange's default of false, rather than the source's
    // flipped value.
    expected.insert("useBlackIcons", false);
    QCOMPARE(snapshot(target), expected);
    QCOMPARE(target.getCustomPath(), source.getCustomPath());
}

void TestTheme::copyKeepsUseBlackIcons_data()
{
    QTest::addColumn<bool>("source");
    QTest::addColumn<bool>("target");
    // Both directions, so copy can neither set nor clear the target's flag.
    QTest::newRow("black source") << true << false;
    QTest::newRow("black target") << false << true;
}

void TestTheme::copyKeepsUseBlackIcons()
{
    QFETCH(bool, source);
    QFETCH(bool, target);
    UIThemeSpec from(UIThemeSpec::Blue), to(UIThemeSpec::Orange);
    from.setUseBlackIcons(source);
    to.setUseBlackIcons(target);
    to.copy(&from);
    QCOMPARE(to.getUseBlackIcons(), target);
}

void TestTheme::copyOfNullIsRefused()
{
    UIThemeSpec theme(UIThemeSpec::Blue);
    const QVariantMap before = snapshot(theme);
    // ignoreMessage also requires the critical message: the test fails if copy(nullptr) stays
    // silent.
    QTest::ignoreMessage(QtCriticalMsg, "[Theme] cannot copy from a null theme");
    theme.copy(nullptr);
    QCOMPARE(snapshot(theme), before);
}

void TestTheme::themeImages_data()
{
    addEveryTheme();
}

void TestTheme::themeImages()
{
    QFETCH(UIThemeSpec::Theme, theme);
    UIThemeSpec instance(theme);

    const QImage wallpaper(QQmlFile::urlToLocalFileOrQrc(QUrl(instance.getGreetingBackground())));
    QVERIFY2(!wallpaper.isNull(), qPrintable(instance.getGreetingBackground()));
    // Every wallpaper is 1280×800, and every bar has the same 1280 width.
    QCOMPARE(wallpaper.size(), QSize(1280, 800));
    const QImage bar(QQmlFile::urlToLocalFileOrQrc(QUrl(instance.getGreetingBarName())));
    QVERIFY2(!bar.isNull(), qPrintable(instance.getGreetingBarName()));
    QCOMPARE(bar.width(), 1280);

    // Painted in the theme's own colour: the primary colour dominates the
    // upper left of the wallpaper.
    const QColor primary(instance.getPrimaryColor());
    // Hue is on a 0–359 circle, so the second test handles the wrap: a sample at 350 against a
    // primary at 5 differs by 345, which is more than 335, and so counts as within 25.
    const QColor sample = wallpaper.pixelColor(300, 300);
    QVERIFY2(qAbs(sample.hue() - primary.hue()) < 25 || qAbs(sample.hue() - primary.hue()) > 335,
             qPrintable(sample.name() + " vs " + primary.name()));
}

// QTEST_MAIN provides the GUI application object that the QML engine and image loading need.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
