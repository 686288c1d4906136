/*
 * Declares the QObject that carries one theme as 47 QML properties, each with a getter, a setter
 * and a signal of its own, so a binding on a property is re-evaluated when that property's setter
 * runs. Values arrive by three routes: setTheme from a built-in Theme or its name, load from an
 * INI file applied over what is held, and copy from another instance. getThemes and the
 * themes-directory functions are static, so the directory they use is one setting shared by every
 * instance. customPath sits beside the properties as a plain stored string.
 */
#pragma once

#include <QObject>
#include <QString>

// A forward declaration is enough because this header names QmlListModelWrapper only as the
// pointer getThemes() returns; code that calls members of the returned list includes the wrapper's
// own header.
class QmlListModelWrapper;

// The theme every screen takes its colours, images, fonts, sizes, timings and
// greeting-prompt placement from. Setters always store and notify, even when
// the value is unchanged, so a re-applied theme repaints every binding.
class UIThemeSpec : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QString name READ getName WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString greetingBarName READ getGreetingBarName WRITE setGreetingBarName NOTIFY greetingBarNameChanged)
    Q_PROPERTY(QString greetingBackground READ getGreetingBackground WRITE setGreetingBackground NOTIFY greetingBackgroundChanged)
    Q_PROPERTY(QString textColor READ getTextColor WRITE setTextColor NOTIFY textColorChanged)
    Q_PROPERTY(QString buttonShadowColor READ getButtonShadowColor WRITE setButtonShadowColor NOTIFY buttonShadowColorChanged)
    Q_PROPERTY(QString translucentBackground READ getTranslucentBackground WRITE setTranslucentBackground NOTIFY translucentBackgroundChanged)
    Q_PROPERTY(QString primaryColor READ getPrimaryColor WRITE setPrimaryColor NOTIFY primaryColorChanged)
    Q_PROPERTY(QString secondaryColor READ getSecondaryColor WRITE setSecondaryColor NOTIFY secondaryColorChanged)
    Q_PROPERTY(QString tertiaryColor READ getTertiaryColor WRITE setTertiaryColor NOTIFY tertiaryColorChanged)
    Q_PROPERTY(QString quaternaryColor READ getQuaternaryColor WRITE setQuaternaryColor NOTIFY quaternaryColorChanged)
    Q_PROPERTY(QString message READ getMessage WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QString doorAmbient READ getDoorAmbientColor WRITE setDoorAmbientColor NOTIFY doorAmbientColorChanged)
    Q_PROPERTY(QString doorCooled READ getDoorCooledColor WRITE setDoorCooledColor NOTIFY doorCooledColorChanged)
    Q_PROPERTY(QString doorFrozen READ getDoorFrozenColor WRITE setDoorFrozenColor NOTIFY doorFrozenColorChanged)
    Q_PROPERTY(QString doorController READ getDoorControllerColor WRITE setDoorControllerColor NOTIFY doorControllerColorChanged)
    Q_PROPERTY(QString doorInexistent READ getDoorInexistentColor WRITE setDoorInexistentColor NOTIFY doorInexistentColorChanged)
    Q_PROPERTY(QString doorError READ getDoorErrorColor WRITE setDoorErrorColor NOTIFY doorErrorColorChanged)
    Q_PROPERTY(QString logoBrand READ getLogoBrand WRITE setLogoBrand NOTIFY logoBrandChanged)
    Q_PROPERTY(int pageTimeout READ getPageTimeout WRITE setPageTimeout NOTIFY pageTimeoutChanged)
    Q_PROPERTY(bool showPasswordCharacter READ getShowPasswordCharacter WRITE setShowPasswordCharacter NOTIFY showPasswordCharacterChanged)
    Q_PROPERTY(QString fontFace READ getFontFace WRITE setFontFace NOTIFY fontFaceChanged)
    Q_PROPERTY(QString fontMonoFace READ getFontMonoFace WRITE setFontMonoFace NOTIFY fontFaceMonoChanged)
    Q_PROPERTY(bool showLanguageFlags READ getShowLanguageFlags WRITE setShowLanguageFlags NOTIFY showLanguageFlagsChanged)
    Q_PROPERTY(QString languageBarBGColor READ getLanguageBarBGColor WRITE setLanguageBarBGColor NOTIFY languageBarBGColorChanged)
    Q_PROPERTY(QString languageBarFGColor READ getLanguageBarFGColor WRITE setLanguageBarFGColor NOTIFY languageBarFGColorChanged)
    Q_PROPERTY(bool logoVisible READ getLogoVisible WRITE setLogoVisible NOTIFY logoVisibleChanged)
    Q_PROPERTY(bool brandLogoVisible READ getBrandLogoVisible WRITE setBrandLogoVisible NOTIFY brandLogoVisibleChanged)
    Q_PROPERTY(uint fontSizeXXS READ getfontSizeXXS WRITE setfontSizeXXS NOTIFY fontSizeXXSChanged)
    Q_PROPERTY(uint fontSizeXS READ getfontSizeXS WRITE setfontSizeXS NOTIFY fontSizeXSChanged)
    Q_PROPERTY(uint fontSizeS READ getfontSizeS WRITE setfontSizeS NOTIFY fontSizeSChanged)
    Q_PROPERTY(uint fontSizeM READ getFontSizeM WRITE setFontSizeM NOTIFY fontSizeMChanged)
    Q_PROPERTY(uint fontSizeL READ getFontSizeL WRITE setFontSizeL NOTIFY fontSizeLChanged)
    Q_PROPERTY(uint fontSizeXL READ getFontSizeXL WRITE setFontSizeXL NOTIFY fontSizeXLChanged)
    Q_PROPERTY(uint fontSizeXXL READ getFontSizeXXL WRITE setFontSizeXXL NOTIFY fontSizeXXLChanged)
    Q_PROPERTY(bool messageHCenterParent READ getMessageHCenterParent WRITE setMessageHCenterParent NOTIFY messageHCenterParentChanged)
    Q_PROPERTY(int messageHCenterOffset READ getMessageHCenterOffset WRITE setMessageHCenterOffset NOTIFY messageHCenterOffsetChanged)
    Q_PROPERTY(bool messageVCenterParent READ getMessageVCenterParent WRITE setMessageVCenterParent NOTIFY messageVCenterParentChanged)
    Q_PROPERTY(int messageVCenterOffset READ getMessageVCenterOffset WRITE setMessageVCenterOffset NOTIFY messageVCenterOffsetChanged)
    Q_PROPERTY(bool messageRelativeTop READ getMessageRelativeTop WRITE setMessageRelativeTop NOTIFY messageRelativeTopChanged)
    Q_PROPERTY(int messageTopMargin READ getMessageTopMargin WRITE setMessageTopMargin NOTIFY messageTopMarginChanged)
    Q_PROPERTY(bool messageRelativeBottom READ getMessageRelativeBottom WRITE setMessageRelativeBottom NOTIFY messageRelativeBottomChanged)
    Q_PROPERTY(int messageBottomMargin READ getMessageBottomMargin WRITE setMessageBottomMargin NOTIFY messageBottomMarginChanged)
    Q_PROPERTY(bool messageRelativeLeft READ getMessageRelativeLeft WRITE setMessageRelativeLeft NOTIFY messageRelativeLeftChanged)
    Q_PROPERTY(int messageLeftMargin READ getMessageLeftMargin WRITE setMessageLeftMargin NOTIFY messageLeftMarginChanged)
    Q_PROPERTY(bool messageRelativeRight READ getMessageRelativeRight WRITE setMessageRelativeRight NOTIFY messageRelativeRightChanged)
    Q_PROPERTY(int messageRightMargin READ getMessageRightMargin WRITE setMessageRightMargin NOTIFY messageRightMarginChanged)
    Q_PROPERTY(bool useBlackIcons READ getUseBlackIcons WRITE setUseBlackIcons NOTIFY useBlackIconsChanged)

public:
    // Orange, Purple and Blue are the themes setTheme can apply. Custom is what fromString answers
    // for any other text, and it is what setTheme(Theme) refuses. The values are written out so
    // that each enumerator keeps its integer (Blue stays 2) even if the list is reordered.
    enum Theme { Orange = 0, Purple = 1, Blue = 2, Custom = 3 };
    // Q_ENUM stores the enumerator names in the meta-object, so QMetaEnum and qDebug can turn the
    // value 1 back into Purple.
    Q_ENUM(Theme)

    explicit UIThemeSpec(Theme theme = Orange, QObject *parent = nullptr);
    // Overrides QObject's virtual destructor, so deleting the theme through a QObject pointer
    // still runs this one, as when a Qt parent deletes its children.
    ~UIThemeSpec() override;

    // Applies a built-in theme. Throws std::logic_error for Custom or any
    // value outside the enumeration, after the part shared by all themes.
    void setTheme(Theme theme);
    // "orange", "BLUE", ... any case; everything else is Custom.
    static Theme fromString(const QString &text);

    // Largest theme file load() reads.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;
    // Most keys a theme file may hold, in all its groups: a theme sets at
    // most its 47 properties, and each key costs a property write and two
    // log lines.
    static constexpr int kMaxKeys = 1000;

    // Applies an INI theme file over the current values; refuses (and logs)
    // a file that is larger than kMaxFileSize, not a regular file, or holds
    // more than kMaxKeys keys.
    void load(const QString &path);

    // The directory getThemes() lists, one directory per theme with an
    // "index.theme": "themes" under the installation prefix; tests point it
    // elsewhere.
    static QString themesDirectory();
    // Static like themesDirectory(): there is one directory setting for the whole program, read by
    // getThemes(), so a change made for one instance or test holds for all of them.
    static void setThemesDirectory(const QString &directory);
    // Also static, so it acts on that same shared setting; every instance and getThemes() see the
    // result at once.
    static void resetThemesDirectory();

    // customPath is no Q_PROPERTY and has no signal, so QML cannot bind to it and a change to it
    // repaints nothing.
    QString getCustomPath() const { return m_customPath; }
    // Stores the text as given, empty or not, with no check that it names a file and no signal.
    void setCustomPath(const QString &path) { m_customPath = path; }

    // Every getter below returns its member by value. QString is implicitly shared, so a returned
    // string copies no characters unless one side is later modified.
    QString getName() const { return m_name; }
    void setName(const QString &value);
    QString getGreetingBarName() const { return m_greetingBarName; }
    void setGreetingBarName(const QString &value);
    QString getGreetingBackground() const { return m_greetingBackground; }
    void setGreetingBackground(const QString &value);
    // The colours are QString properties, not QColor: QML receives a string, and a color-typed QML
    // property assigned from it converts the text itself.
    QString getTextColor() const { return m_textColor; }
    void setTextColor(const QString &value);
    QString getButtonShadowColor() const { return m_buttonShadowColor; }
    void setButtonShadowColor(const QString &value);
    QString getTranslucentBackground() const { return m_translucentBackground; }
    void setTranslucentBackground(const QString &value);
    QString getPrimaryColor() const { return m_primaryColor; }
    void setPrimaryColor(const QString &value);
    QString getSecondaryColor() const { return m_secondaryColor; }
    void setSecondaryColor(const QString &value);
    QString getTertiaryColor() const { return m_tertiaryColor; }
    void setTertiaryColor(const QString &value);
    QString getQuaternaryColor() const { return m_quaternaryColor; }
    void setQuaternaryColor(const QString &value);
    // message is a string property; where the greeting prompt sits is given by the message
    // placement pairs further down.
    QString getMessage() const { return m_message; }
    void setMessage(const QString &value);
    // The six door colours are named doorAmbient to doorError as properties and members. Their
    // accessors add Color (getDoorAmbientColor, setDoorAmbientColor), and so do their signals
    // (doorAmbientColorChanged), so QML uses the short names and C++ the long ones.
    QString getDoorAmbientColor() const { return m_doorAmbient; }
    void setDoorAmbientColor(const QString &value);
    QString getDoorCooledColor() const { return m_doorCooled; }
    void setDoorCooledColor(const QString &value);
    QString getDoorFrozenColor() const { return m_doorFrozen; }
    void setDoorFrozenColor(const QString &value);
    QString getDoorControllerColor() const { return m_doorController; }
    void setDoorControllerColor(const QString &value);
    QString getDoorInexistentColor() const { return m_doorInexistent; }
    void setDoorInexistentColor(const QString &value);
    QString getDoorErrorColor() const { return m_doorError; }
    void setDoorErrorColor(const QString &value);
    // logoBrand is a string. logoVisible and brandLogoVisible are separate bool properties, each
    // with its own signal, so a binding on one of them does not re-run when another changes.
    QString getLogoBrand() const { return m_logoBrand; }
    void setLogoBrand(const QString &value);
    int getPageTimeout() const { return m_pageTimeout; }
    void setPageTimeout(int value);
    bool getShowPasswordCharacter() const { return m_showPasswordCharacter; }
    void setShowPasswordCharacter(bool value);
    QString getFontFace() const { return m_fontFace; }
    void setFontFace(const QString &value);
    // fontMonoFace notifies through fontFaceMonoChanged, with its words in a different order from
    // the property's name, so a C++ connect must name that signal and not a fontMonoFaceChanged.
    QString getFontMonoFace() const { return m_fontMonoFace; }
    void setFontMonoFace(const QString &value);
    bool getShowLanguageFlags() const { return m_showLanguageFlags; }
    void setShowLanguageFlags(bool value);
    QString getLanguageBarBGColor() const { return m_languageBarBGColor; }
    void setLanguageBarBGColor(const QString &value);
    QString getLanguageBarFGColor() const { return m_languageBarFGColor; }
    void setLanguageBarFGColor(const QString &value);
    bool getLogoVisible() const { return m_logoVisible; }
    void setLogoVisible(bool value);
    bool getBrandLogoVisible() const { return m_brandLogoVisible; }
    void setBrandLogoVisible(bool value);
    // The first three font-size accessors are spelt with a lower-case f (getfontSizeXXS,
    // setfontSizeS), the other four with FontSize (getFontSizeM). QML sees only the uniform names
    // fontSizeXXS to fontSizeXXL, but C++ callers must match each spelling.
    uint getfontSizeXXS() const { return m_fontSizeXXS; }
    void setfontSizeXXS(uint value);
    uint getfontSizeXS() const { return m_fontSizeXS; }
    void setfontSizeXS(uint value);
    uint getfontSizeS() const { return m_fontSizeS; }
    void setfontSizeS(uint value);
    uint getFontSizeM() const { return m_fontSizeM; }
    void setFontSizeM(uint value);
    uint getFontSizeL() const { return m_fontSizeL; }
    void setFontSizeL(uint value);
    uint getFontSizeXL() const { return m_fontSizeXL; }
    void setFontSizeXL(uint value);
    uint getFontSizeXXL() const { return m_fontSizeXXL; }
    void setFontSizeXXL(uint value);
    // Placement of the greeting prompt comes as six bool-and-int pairs: horizontal and vertical
    // centring, each with an offset, then top, bottom, left and right, each a relative flag with a
    // margin. Each half of a pair has its own signal, so bindings read the flag and the number
    // separately.
    bool getMessageHCenterParent() const { return m_messageHCenterParent; }
    void setMessageHCenterParent(bool value);
    int getMessageHCenterOffset() const { return m_messageHCenterOffset; }
    void setMessageHCenterOffset(int value);
    bool getMessageVCenterParent() const { return m_messageVCenterParent; }
    void setMessageVCenterParent(bool value);
    int getMessageVCenterOffset() const { return m_messageVCenterOffset; }
    void setMessageVCenterOffset(int value);
    bool getMessageRelativeTop() const { return m_messageRelativeTop; }
    void setMessageRelativeTop(bool value);
    int getMessageTopMargin() const { return m_messageTopMargin; }
    void setMessageTopMargin(int value);
    bool getMessageRelativeBottom() const { return m_messageRelativeBottom; }
    void setMessageRelativeBottom(bool value);
    int getMessageBottomMargin() const { return m_messageBottomMargin; }
    void setMessageBottomMargin(int value);
    bool getMessageRelativeLeft() const { return m_messageRelativeLeft; }
    void setMessageRelativeLeft(bool value);
    int getMessageLeftMargin() const { return m_messageLeftMargin; }
    void setMessageLeftMargin(int value);
    bool getMessageRelativeRight() const { return m_messageRelativeRight; }
    void setMessageRelativeRight(bool value);
    int getMessageRightMargin() const { return m_messageRightMargin; }
    void setMessageRightMargin(int value);
    bool getUseBlackIcons() const { return m_useBlackIcons; }
    void setUseBlackIcons(bool value);

signals:
    // There is one signal per property, 47 in all, and none takes arguments, so a receiver reads
    // the new value through the getter. Their order differs from the property list
    // (translucentBackgroundChanged comes after the language-bar ones). That changes nothing,
    // since each NOTIFY names its signal.
    void nameChanged();
    void greetingBarNameChanged();
    void greetingBackgroundChanged();
    void textColorChanged();
    void buttonShadowColorChanged();
    void primaryColorChanged();
    void secondaryColorChanged();
    void tertiaryColorChanged();
    void quaternaryColorChanged();
    void messageChanged();
    void doorAmbientColorChanged();
    void doorCooledColorChanged();
    void doorFrozenColorChanged();
    void doorControllerColorChanged();
    void doorInexistentColorChanged();
    void doorErrorColorChanged();
    void logoBrandChanged();
    void pageTimeoutChanged();
    void showPasswordCharacterChanged();
    void fontFaceChanged();
    // Named in fontMonoFace's NOTIFY clause, so renaming it means changing that Q_PROPERTY line
    // too, or moc rejects the property.
    void fontFaceMonoChanged();
    void showLanguageFlagsChanged();
    void languageBarBGColorChanged();
    void languageBarFGColorChanged();
    void translucentBackgroundChanged();
    void logoVisibleChanged();
    void fontSizeXXSChanged();
    void fontSizeXSChanged();
    void fontSizeSChanged();
    void fontSizeMChanged();
    void fontSizeLChanged();
    void fontSizeXLChanged();
    void fontSizeXXLChanged();
    void messageRelativeTopChanged();
    void messageTopMarginChanged();
    void messageRelativeBottomChanged();
    void messageBottomMarginChanged();
    void messageRelativeLeftChanged();
    void messageLeftMarginChanged();
    void messageRelativeRightChanged();
    void messageRightMarginChanged();
    void messageHCenterParentChanged();
    void messageHCenterOffsetChanged();
    void messageVCenterParentChanged();
    void messageVCenterOffsetChanged();
    void brandLogoVisibleChanged();
    void useBlackIconsChanged();

public slots:
    // The theme list of the appearance page: installed themes, then the
    // built-in ones. The caller (QML) owns the returned list.
    static QmlListModelWrapper *getThemes();
    // Takes over every value of `other` but useBlackIcons, notifying each.
    void copy(UIThemeSpec *other);
    // "Orange", "Blue" or "Purple" exactly; any other text is ignored.
    void setTheme(const QString &name);

private:
    // One member per property, in the order of the property list. The strings start as empty
    // QStrings and hold theme values only once something assigns them.
    QString m_name;
    QString m_greetingBarName;
    QString m_greetingBackground;
    QString m_textColor;
    QString m_buttonShadowColor;
    QString m_translucentBackground;
    QString m_primaryColor;
    QString m_secondaryColor;
    QString m_tertiaryColor;
    QString m_quaternaryColor;
    QString m_message;
    QString m_doorAmbient;
    QString m_doorCooled;
    QString m_doorFrozen;
    QString m_doorController;
    QString m_doorInexistent;
    QString m_doorError;
    QString m_logoBrand;
    // The non-string members have in-class initialisers of 0 or false, so no field is
    // indeterminate before any theme value is assigned.
    int m_pageTimeout = 0;
    bool m_showPasswordCharacter = false;
    QString m_fontFace;
    QString m_fontMonoFace;
    bool m_showLanguageFlags = false;
    QString m_languageBarBGColor;
    QString m_languageBarFGColor;
    bool m_logoVisible = false;
    bool m_brandLogoVisible = false;
    // Font sizes are uint, while the placement offsets and margins below are int, so only the
    // latter can hold negative values.
    uint m_fontSizeXXS = 0;
    uint m_fontSizeXS = 0;
    uint m_fontSizeS = 0;
    uint m_fontSizeM = 0;
    uint m_fontSizeL = 0;
    uint m_fontSizeXL = 0;
    uint m_fontSizeXXL = 0;
    bool m_messageHCenterParent = false;
    int m_messageHCenterOffset = 0;
    bool m_messageVCenterParent = false;
    int m_messageVCenterOffset = 0;
    bool m_messageRelativeTop = false;
    int m_messageTopMargin = 0;
    bool m_messageRelativeBottom = false;
    int m_messageBottomMargin = 0;
    bool m_messageRelativeLeft = false;
    int m_messageLeftMargin = 0;
    bool m_messageRelativeRight = false;
    int m_messageRightMargin = 0;
    bool m_useBlackIcons = false;

    // Kept apart from the property members: it is not among the 47 theme properties, and it starts
    // as an empty string.
    QString m_customPath;
};
