/*
 * Holds one screen theme as notifying properties that QML binds to. A theme starts from a built-in
 * palette through setTheme. A theme file can then overwrite it key by key through load, or copy
 * can take every property from another instance. getThemes lists the built-in themes and every
 * installed theme folder that holds an index.theme, each as a child of the returned list. The
 * themes folder is a process-wide override with a fallback under the installation, and each setter
 * assigns and emits its change signal even when the value is unchanged.
 */
#include "app/uithemespec.h"

#include "app/installation.h"
#include "app/themepalette.h"
#include "ui/qmllistmodelwrapper.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <stdexcept>

// Outside any namespace, as Q_INIT_RESOURCE requires. The images live in a
// static library, so without this reference the linker would drop them.
static void initThemeSupport()
{
    // The function-local static runs the lambda once, on the first theme built; C++ makes that
    // first run thread-safe.
    static const bool done = [] {
        Q_INIT_RESOURCE(bk_themes);
        // QML can only take the list getThemes() returns once its type is known.
        qRegisterMetaType<QmlListModelWrapper *>();
        return true;
    }();
    // Marks the flag as used, because it is never read.
    Q_UNUSED(done)
}

namespace {

// A function-local static, so it exists before its first use; an empty text means no override.
QString &themesDirectoryOverride()
{
    static QString directory;
    return directory;
}

// QSettings splits an unquoted value at its commas; a theme value is one text.
QString valueText(const QVariant &value)
{
    // A list value is rejoined with ", " between its pieces; any other value is taken as text.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

} // namespace

// The message, the page timeout, the password character and the black icons keep these values,
// because setTheme does not touch them; setTheme sets the two logo members again at once.
UIThemeSpec::UIThemeSpec(Theme theme, QObject *parent)
    : QObject(parent)
    , m_message(QStringLiteral("Vantorys by Norvale"))
    , m_logoBrand(QStringLiteral("qrc:///icons/logo_brand.png"))
    , m_pageTimeout(20000)
    , m_showPasswordCharacter(false)
    , m_brandLogoVisible(true)
    , m_useBlackIcons(false)
{
    // Every construction calls this, but only the first call does the work.
    initThemeSupport();
    // Custom makes setTheme throw, so constructing with it fails.
    setTheme(theme);
}

UIThemeSpec::~UIThemeSpec() = default;

// Compares without regard to case: "BLUE" gives Blue, and any other text, the empty one included,
// gives Custom.
UIThemeSpec::Theme UIThemeSpec::fromString(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("orange"))
        return Orange;
    if (lower == QLatin1String("blue"))
        return Blue;
    if (lower == QLatin1String("purple"))
        return Purple;
    return Custom;
}

// Unlike fromString, the case must match exactly: "orange" or any unknown name leaves the theme as
// it is, with no message.
void UIThemeSpec::setTheme(const QString &name)
{
    if (name == QLatin1String("Orange"))
        setTheme(Orange);
    else if (name == QLatin1String("Blue"))
        setTheme(Blue);
    else if (name == QLatin1String("Purple"))
        setTheme(Purple);
}

void UIThemeSpec::setTheme(Theme theme)
{
    // The part every built-in theme shares.
    setFontFace(QStringLiteral("Gilroy Light"));
    setFontMonoFace(QStringLiteral("HyperFont"));
    setShowLanguageFlags(true);
    setLanguageBarBGColor(QStringLiteral("transparent"));
    setLanguageBarFGColor(QStringLiteral("white"));
    setButtonShadowColor(QStringLiteral("#35ffffff"));
    setTranslucentBackground(QStringLiteral("#88121212"));

    // Sizes and placements go through their setters too: a theme switch at
    // run time must reach the bindings of the screens already shown.
    setfontSizeXXS(18);
    setfontSizeXS(22);
    setfontSizeS(27);
    setFontSizeM(30);
    setFontSizeL(42);
    setFontSizeXL(50);
    setFontSizeXXL(80);

    setLogoVisible(true);
    setLogoBrand(QStringLiteral("qrc:///icons/logo_brand.png"));
    setBrandLogoVisible(true);

    setMessageRelativeTop(false);
    setMessageTopMargin(0);
    setMessageRelativeBottom(false);
    setMessageBottomMargin(0);
    setMessageRelativeLeft(false);
    setMessageLeftMargin(0);
    setMessageRelativeRight(false);
    setMessageRightMargin(0);
    setMessageHCenterParent(false);
    setMessageHCenterOffset(0);
    setMessageVCenterParent(false);
    setMessageVCenterOffset(0);

    // This check comes after the shared settings, so a throw leaves those already changed and the
    // palette values as they were; it also keeps the index inside the three entries of kBuiltIn.
    if (theme != Orange && theme != Purple && theme != Blue)
        throw std::logic_error("cannot construct with this theme");

    const ThemePalette::Palette &palette = ThemePalette::kBuiltIn[theme];
    const QString name = QLatin1String(palette.name);
    setName(name);
    setGreetingBarName(QStringLiteral("qrc:///Themes/%1/bar.png").arg(name));
    setGreetingBackground(QStringLiteral("qrc:///Themes/%1/wallpaper.png").arg(name));
    setTextColor(QLatin1String(ThemePalette::kTextColor));
    setPrimaryColor(QLatin1String(palette.primary));
    setSecondaryColor(QLatin1String(palette.secondary));
    setTertiaryColor(QLatin1String(palette.tertiary));
    setQuaternaryColor(QLatin1String(palette.quaternary));
    setDoorAmbientColor(QLatin1String(ThemePalette::kDoorAmbient));
    setDoorCooledColor(QLatin1String(ThemePalette::kDoorCooled));
    setDoorFrozenColor(QLatin1String(ThemePalette::kDoorFrozen));
    setDoorControllerColor(QLatin1String(ThemePalette::kDoorController));
    setDoorInexistentColor(QLatin1String(ThemePalette::kDoorInexistent));
    setDoorErrorColor(QLatin1String(ThemePalette::kDoorError));
}

// Goes through the setters so the bindings of each property are notified; a null source is logged
// and leaves this theme unchanged.
void UIThemeSpec::copy(UIThemeSpec *other)
{
    if (!other) {
        qCritical() << "[Theme] cannot copy from a null theme";
        return;
    }
    setName(other->getName());
    setGreetingBackground(other->getGreetingBackground());
    setGreetingBarName(other->getGreetingBarName());
    setMessage(other->getMessage());
    setTextColor(other->getTextColor());
    setButtonShadowColor(other->getButtonShadowColor());
    setPrimaryColor(other->getPrimaryColor());
    setSecondaryColor(other->getSecondaryColor());
    setTertiaryColor(other->getTertiaryColor());
    setQuaternaryColor(other->getQuaternaryColor());
    setDoorAmbientColor(other->getDoorAmbientColor());
    setDoorCooledColor(other->getDoorCooledColor());
    setDoorFrozenColor(other->getDoorFrozenColor());
    setDoorControllerColor(other->getDoorControllerColor());
    setDoorInexistentColor(other->getDoorInexistentColor());
    setDoorErrorColor(other->getDoorErrorColor());
    setLogoBrand(other->getLogoBrand());
    setBrandLogoVisible(other->getBrandLogoVisible());
    setPageTimeout(other->getPageTimeout());
    setLogoVisible(other->getLogoVisible());
    setShowPasswordCharacter(other->getShowPasswordCharacter());
    setFontFace(other->getFontFace());
    setFontMonoFace(other->getFontMonoFace());
    setShowLanguageFlags(other->getShowLanguageFlags());
    setLanguageBarBGColor(other->getLanguageBarBGColor());
    setLanguageBarFGColor(other->getLanguageBarFGColor());
    setTranslucentBackground(other->getTranslucentBackground());
    setfontSizeXXS(other->getfontSizeXXS());
    setfontSizeXS(other->getfontSizeXS());
    setfontSizeS(other->getfontSizeS());
    setFontSizeM(other->getFontSizeM());
    setFontSizeL(other->getFontSizeL());
    setFontSizeXL(other->getFontSizeXL());
    setFontSizeXXL(other->getFontSizeXXL());
    setMessageRelativeTop(other->getMessageRelativeTop());
    setMessageTopMargin(other->getMessageTopMargin());
    setMessageRelativeBottom(other->getMessageRelativeBottom());
    setMessageBottomMargin(other->getMessageBottomMargin());
    setMessageRelativeLeft(other->getMessageRelativeLeft());
    setMessageLeftMargin(other->getMessageLeftMargin());
    setMessageRelativeRight(other->getMessageRelativeRight());
    setMessageRightMargin(other->getMessageRightMargin());
    setMessageHCenterParent(other->getMessageHCenterParent());
    setMessageHCenterOffset(other->getMessageHCenterOffset());
    setMessageVCenterParent(other->getMessageVCenterParent());
    setMessageVCenterOffset(other->getMessageVCenterOffset());
    // The custom path comes along as well, so the copy names the same theme file as its source.
    setCustomPath(other->getCustomPath());
}

void UIThemeSpec::load(const QString &path)
{
    // Read on the event loop: a huge file, a pipe or a device would hold
    // the screens for as long as it takes. A path naming no file reads as an
    // empty file, a folder as an unreadable one.
    const QFileInfo info(path);
    // For example, a small regular file passes, while a named pipe exists but is not a regular
    // file and is refused without being opened; a missing path or a folder goes on to QSettings.
    if (info.exists() && !info.isDir() && (!info.isFile() || info.size() > kMaxFileSize)) {
        qCritical() << "[Theme] failed to parse theme file" << path;
        qCritical() << "[Theme] not read: a theme file is a regular file of at most" << kMaxFileSize << "bytes";
        return;
    }
    QSettings file(path, QSettings::IniFormat);
    // Theme files are written in UTF-8 (names of installed themes may carry
    // accents).
    file.setIniCodec("UTF-8");
    // A malformed file stops here before any property is set; properties change only after every
    // check has passed.
    if (file.status() != QSettings::NoError) {
        qCritical() << "[Theme] failed to parse theme file" << path;
        return;
    }
    // Counts the keys of every group, not only the Theme group, so the limit covers the whole
    // file.
    if (file.allKeys().size() > kMaxKeys) {
        qCritical() << "[Theme] failed to parse theme file" << path;
        qCritical() << "[Theme] not read: a theme file holds at most" << kMaxKeys << "keys";
        return;
    }

    // Only keys under [Theme] are applied; keys in other groups are ignored.
    file.beginGroup(QStringLiteral("Theme"));
    const QStringList keys = file.childKeys();
    for (const QString &key : keys) {
        // An empty key is never read or set; it is only reported as a failure below.
        const QString text = key.isEmpty() ? QString() : valueText(file.value(key));
        // Each key is logged before it is applied, whether or not applying it succeeds.
        qCritical() << "[Theme] changing property " << key << ", value: " << text;
        // Through the meta-object: the text converts to the property's type,
        // the setter notifies, and an unknown key stays as a dynamic property.
        if (key.isEmpty() || !setProperty(key.toUtf8().constData(), text))
            qCritical() << "[Theme] warning: failed to set property" << key << ", value:" << text;
    }
}

// An empty override falls back to the installation's themes folder, so setting an empty directory
// has the same effect as a reset.
QString UIThemeSpec::themesDirectory()
{
    const QString &directory = themesDirectoryOverride();
    return directory.isEmpty() ? Installation::path(QStringLiteral("themes")) : directory;
}

void UIThemeSpec::setThemesDirectory(const QString &directory)
{
    // Affects every instance and later getThemes calls; lists already built are not read again.
    themesDirectoryOverride() = directory;
}

void UIThemeSpec::resetThemesDirectory()
{
    themesDirectoryOverride().clear();
}

// Builds a new list on each call; every theme is a child of that list, so the themes go when the
// list is deleted.
QmlListModelWrapper *UIThemeSpec::getThemes()
{
    auto *list = new QmlListModelWrapper();

    // A missing themes folder gives no names, so only the built-in themes are listed.
    const QDir directory(themesDirectory());
    // Hidden entries are left out by the default filter.
    const QStringList names =
        directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // Names are sorted without regard to case: folders "alpha" and "Beta" are read in that order,
    // and because each item is put first, the screens show Blue, Purple, Orange, Beta, alpha.
    for (const QString &name : names) {
        const QFileInfo file(directory.filePath(name) + QStringLiteral("/index.theme"));
        // A folder without a regular index.theme file is skipped.
        if (!file.isFile())
            continue;
        // Starts from Blue, so any key the file does not set keeps Blue's value.
        auto *theme = new UIThemeSpec(Blue, list);
        theme->load(file.absoluteFilePath());
        // Set after load, so the folder name replaces any Name key in the file, and the path
        // records which file the theme came from.
        theme->setName(name);
        theme->setCustomPath(file.absoluteFilePath());
        list->append(theme);
    }

    // append() puts each item first: the screens see Blue, Purple, Orange,
    // then the installed themes.
    for (const Theme builtIn : {Orange, Purple, Blue})
        list->append(new UIThemeSpec(builtIn, list));
    return list;
}

void UIThemeSpec::setName(const QString &value)
{
    m_name = value;
    emit nameChanged();
}

void UIThemeSpec::setGreetingBarName(const QString &value)
{
    m_greetingBarName = value;
    emit greetingBarNameChanged();
}

void UIThemeSpec::setGreetingBackground(const QString &value)
{
    m_greetingBackground = value;
    emit greetingBackgroundChanged();
}

void UIThemeSpec::setTextColor(const QString &value)
{
    m_textColor = value;
    emit textColorChanged();
}

void UIThemeSpec::setButtonShadowColor(const QString &value)
{
    m_buttonShadowColor = value;
    emit buttonShadowColorChanged();
}

void UIThemeSpec::setTranslucentBackground(const QString &value)
{
    m_translucentBackground = value;
    emit translucentBackgroundChanged();
}

void UIThemeSpec::setPrimaryColor(const QString &value)
{
    m_primaryColor = value;
    emit primaryColorChanged();
}

void UIThemeSpec::setSecondaryColor(const QString &value)
{
    m_secondaryColor = value;
    emit secondaryColorChanged();
}

void UIThemeSpec::setTertiaryColor(const QString &value)
{
    m_tertiaryColor = value;
    emit tertiaryColorChanged();
}

void UIThemeSpec::setQuaternaryColor(const QString &value)
{
    m_quaternaryColor = value;
    emit quaternaryColorChanged();
}

void UIThemeSpec::setMessage(const QString &value)
{
    m_message = value;
    emit messageChanged();
}

void UIThemeSpec::setDoorAmbientColor(const QString &value)
{
    m_doorAmbient = value;
    emit doorAmbientColorChanged();
}

void UIThemeSpec::setDoorCooledColor(const QString &value)
{
    m_doorCooled = value;
    emit doorCooledColorChanged();
}

void UIThemeSpec::setDoorFrozenColor(const QString &value)
{
    m_doorFrozen = value;
    emit doorFrozenColorChanged();
}

void UIThemeSpec::setDoorControllerColor(const QString &value)
{
    m_doorController = value;
    emit doorControllerColorChanged();
}

void UIThemeSpec::setDoorInexistentColor(const QString &value)
{
    m_doorInexistent = value;
    emit doorInexistentColorChanged();
}

void UIThemeSpec::setDoorErrorColor(const QString &value)
{
    m_doorError = value;
    emit doorErrorColorChanged();
}

// Stores the text as given, for example the qrc path that setTheme sets; nothing checks that the
// image exists.
void UIThemeSpec::setLogoBrand(const QString &value)
{
    m_logoBrand = value;
    emit logoBrandChanged();
}

void UIThemeSpec::setPageTimeout(int value)
{
    m_pageTimeout = value;
    emit pageTimeoutChanged();
}

void UIThemeSpec::setShowPasswordCharacter(bool value)
{
    m_showPasswordCharacter = value;
    emit showPasswordCharacterChanged();
}

void UIThemeSpec::setFontFace(const QString &value)
{
    m_fontFace = value;
    emit fontFaceChanged();
}

// Notifies with fontFaceMonoChanged, whose word order differs from this setter's name.
void UIThemeSpec::setFontMonoFace(const QString &value)
{
    m_fontMonoFace = value;
    emit fontFaceMonoChanged();
}

void UIThemeSpec::setShowLanguageFlags(bool value)
{
    m_showLanguageFlags = value;
    emit showLanguageFlagsChanged();
}

void UIThemeSpec::setLanguageBarBGColor(const QString &value)
{
    m_languageBarBGColor = value;
    emit languageBarBGColorChanged();
}

void UIThemeSpec::setLanguageBarFGColor(const QString &value)
{
    m_languageBarFGColor = value;
    emit languageBarFGColorChanged();
}

void UIThemeSpec::setLogoVisible(bool value)
{
    m_logoVisible = value;
    emit logoVisibleChanged();
}

void UIThemeSpec::setBrandLogoVisible(bool value)
{
    m_brandLogoVisible = value;
    emit brandLogoVisibleChanged();
}

// Sizes are unsigned, so a negative number cannot be stored here.
void UIThemeSpec::setfontSizeXXS(uint value)
{
    m_fontSizeXXS = value;
    emit fontSizeXXSChanged();
}

void UIThemeSpec::setfontSizeXS(uint value)
{
    m_fontSizeXS = value;
    emit fontSizeXSChanged();
}

void UIThemeSpec::setfontSizeS(uint value)
{
    m_fontSizeS = value;
    emit fontSizeSChanged();
}

void UIThemeSpec::setFontSizeM(uint value)
{
    m_fontSizeM = value;
    emit fontSizeMChanged();
}

void UIThemeSpec::setFontSizeL(uint value)
{
    m_fontSizeL = value;
    emit fontSizeLChanged();
}

void UIThemeSpec::setFontSizeXL(uint value)
{
    m_fontSizeXL = value;
    emit fontSizeXLChanged();
}

void UIThemeSpec::setFontSizeXXL(uint value)
{
    m_fontSizeXXL = value;
    emit fontSizeXXLChanged();
}

void UIThemeSpec::setMessageHCenterParent(bool value)
{
    m_messageHCenterParent = value;
    emit messageHCenterParentChanged();
}

void UIThemeSpec::setMessageHCenterOffset(int value)
{
    m_messageHCenterOffset = value;
    emit messageHCenterOffsetChanged();
}

void UIThemeSpec::setMessageVCenterParent(bool value)
{
    m_messageVCenterParent = value;
    emit messageVCenterParentChanged();
}

void UIThemeSpec::setMessageVCenterOffset(int value)
{
    m_messageVCenterOffset = value;
    emit messageVCenterOffsetChanged();
}

void UIThemeSpec::setMessageRelativeTop(bool value)
{
    m_messageRelativeTop = value;
    emit messageRelativeTopChanged();
}

void UIThemeSpec::setMessageTopMargin(int value)
{
    m_messageTopMargin = value;
    emit messageTopMarginChanged();
}

void UIThemeSpec::setMessageRelativeBottom(bool value)
{
    m_messageRelativeBottom = value;
    emit messageRelativeBottomChanged();
}

void UIThemeSpec::setMessageBottomMargin(int value)
{
    m_messageBottomMargin = value;
    emit messageBottomMarginChanged();
}

void UIThemeSpec::setMessageRelativeLeft(bool value)
{
    m_messageRelativeLeft = value;
    emit messageRelativeLeftChanged();
}

void UIThemeSpec::setMessageLeftMargin(int value)
{
    m_messageLeftMargin = value;
    emit messageLeftMarginChanged();
}

void UIThemeSpec::setMessageRelativeRight(bool value)
{
    m_messageRelativeRight = value;
    emit messageRelativeRightChanged();
}

void UIThemeSpec::setMessageRightMargin(int value)
{
    m_messageRightMargin = value;
    emit messageRightMarginChanged();
}

// setTheme and copy leave this alone; it keeps the false given by the constructor until this
// setter is called.
void UIThemeSpec::setUseBlackIcons(bool value)
{
    m_useBlackIcons = value;
    emit useBlackIconsChanged();
}
