// The icon resource files built with the project: each one registers as the
// program registers "icon.path" and holds every image the screens name under
// "qrc:///icons/", the theme's default logo and a flag per sample language;
// and the drawing tool's flags for a list of several languages.
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QResource>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The images the screens name under "qrc:///icons/".
const QStringList kScreenIcons = {
    QStringLiteral("Atribuircartao_50_Quayside.png"),
    QStringLiteral("Icone_brand.png"),
    QStringLiteral("Logoff_50_Quayside.png"),
    QStringLiteral("about_90_locker.png"),
    QStringLiteral("backspace_keyboard_Locker.png"),
    QStringLiteral("caps_keyboard_Locker.png"),
    QStringLiteral("certo_tam60_locker.png"),
    QStringLiteral("certo_tam80_locker.png"),
    QStringLiteral("certo_tam100_locker.png"),
    QStringLiteral("certo_tam130_locker.png"),
    QStringLiteral("charterminals_50_Quayside.png"),
    QStringLiteral("diagnosis_tam130_locker.png"),
    QStringLiteral("escolhacacifo_130_Quayside.png"),
    QStringLiteral("estadoportas_150_locker.png"),
    QStringLiteral("exclamacao_150_locker.png"),
    QStringLiteral("full_70_Quayside.png"),
    QStringLiteral("historic_tam90_locker.png"),
    QStringLiteral("listagem_150_locker.png"),
    QStringLiteral("locker_locker.png"),
    QStringLiteral("locker_ok_tam130_locker.png"),
    QStringLiteral("locker_open_tam130_locker.png"),
    QStringLiteral("logo_vantory.png"),
    QStringLiteral("noconnection_70_Quayside.png"),
    QStringLiteral("remover_150_locker.png"),
    QStringLiteral("seta_tam30_locker.png"),
    QStringLiteral("seta_tam70_locker.png"),
    QStringLiteral("seta_tam80_locker.png"),
    QStringLiteral("settings_50_Quayside.png"),
    QStringLiteral("shift_keyboard_Locker.png"),
    QStringLiteral("theme_50_Quayside.png"),
    QStringLiteral("updates_50_Quayside.png"),
    QStringLiteral("updates_100_Quayside.png"),
    QStringLiteral("voltar_atras_locker.png"),
    QStringLiteral("xis_tam55_locker.png"),
    QStringLiteral("xis_tam70_locker.png"),
    QStringLiteral("xis_tam80_locker.png"),
    QStringLiteral("xis_tam100_locker.png"),
};

// The labels of the sample languages ("Order|Label|Filename|Code|Colours").
QStringList sampleLabels()
{
    // The path comes from a build-time macro; if the file cannot be opened the list is simply
    // empty, which sampleLanguagesAreListed then reports instead of the flag checks quietly
    // vanishing.
    QFile file(QStringLiteral(BK_SAMPLE_LANGUAGES_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList labels;
    // Lines are split on '\n' only; trimmed() also drops a trailing '\r', so a file with CRLF
    // endings still gives clean labels, and blank or '#' lines are skipped.
    for (const QString &raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The label is the second '|' field: "1|English||EN|#1d3557 #a8dadc" gives "English"; a
        // line with no '|' gives an empty label and so a flag named "flags/.png".
        labels << line.section(QLatin1Char('|'), 1, 1).trimmed();
    }
    return labels;
}

// The full set one icon file must hold: the screen icons, the theme's default logo and
// "flags/<label>.png" per sample label; a label listed twice would appear twice here.
QStringList expectedNames()
{
    QStringList names = kScreenIcons;
    names << QStringLiteral("logo_brand.png");
    for (const QString &label : sampleLabels())
        names << QStringLiteral("flags/%1.png").arg(label);
    return names;
}

// Every file under ":/icons", relative to it.
QStringList resourceNames()
{
    QStringList names;
    // Subdirectories is needed so "flags/" entries are found; cutting the 8-character ":/icons/"
    // prefix turns ":/icons/flags/English.png" into "flags/English.png", the same form as
    // expectedNames().
    QDirIterator it(QStringLiteral(":/icons"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next().mid(int(qstrlen(":/icons/")));
    return names;
}

} // namespace

// QtTest runs each private slot as a test; a slot with a matching _data slot runs once per row
// that slot adds.
class TestIconResources : public QObject
{
    Q_OBJECT

private slots:
    void sampleLanguagesAreListed();
    void iconFile_data();
    void iconFile();
    void flagsOfSeveralLanguages_data();
    void flagsOfSeveralLanguages();
};

void TestIconResources::sampleLanguagesAreListed()
{
    const QStringList labels = sampleLabels();
    QVERIFY2(!labels.isEmpty(), qPrintable(labels.join(", ")));
    QVERIFY(labels.contains(QStringLiteral("English")));
    // Equal sizes of the set and the list mean no label is repeated, which keeps the expected flag
    // names distinct.
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
}

void TestIconResources::iconFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QColor>("ink");
    // Each row pairs a packed resource file with the one colour all its non-flag icons must be
    // drawn in.
    QTest::newRow("icons-white.rcc") << QStringLiteral(BK_ICONS_WHITE_FILE) << QColor(Qt::white);
    QTest::newRow("icons-black.rcc") << QStringLiteral(BK_ICONS_BLACK_FILE) << QColor(Qt::black);
}

void TestIconResources::iconFile()
{
    QFETCH(QString, path);
    QFETCH(QColor, ink);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    // The logo must be absent before registering, so every later hit comes from this row's file
    // and the previous row's unregistration really took effect.
    QVERIFY(!QFile::exists(QStringLiteral(":/icons/logo_brand.png")));

    // As the program registers "icon.path": the file itself, no map root.
    QVERIFY2(QResource::registerResource(path), qPrintable(path));
    // Missing and extra names are gathered in full before failing, so one run lists every
    // difference rather than only the first.
    const QStringList expected = expectedNames();
    QStringList present = resourceNames();
    QStringList missing;
    for (const QString &name : expected) {
        if (!QFile::exists(QStringLiteral(":/icons/") + name))
            missing << name;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing: ") + missing.join(", ")));
    // Nothing else slipped in.
    QStringList unexpected;
    for (const QString &name : present) {
        // Any file under ":/icons" not in the expected set fails the row, e.g. a flag left over
        // from a language no longer in the sample list.
        if (!expected.contains(name))
            unexpected << name;
    }
    QVERIFY2(unexpected.isEmpty(), qPrintable(QStringLiteral("unexpected: ") + unexpected.join(", ")));

    // Each is a real image; the size a name carries is the image's size, and
    // the icons are drawn in the file's ink on a transparent ground.
    static const QRegularExpression sizeInName(QStringLiteral("_(?:tam)?(\\d+)_"));
    for (const QString &name : expected) {
        const QImage image(QStringLiteral(":/icons/") + name);
        QVERIFY2(!image.isNull(), qPrintable(name));
        // Every image, flags included, must carry an alpha channel; the transparency checks below
        // depend on it.
        QVERIFY2(image.hasAlphaChannel(), qPrintable(name));
        // The number between underscores is the side length: "certo_tam60_locker.png" captures 60
        // and must be 60×60, "updates_100_Quayside.png" must be 100×100; names like
        // "locker_locker.png" match nothing and skip the size check.
        const QRegularExpressionMatch size = sizeInName.match(name);
        if (size.hasMatch()) {
            QCOMPARE(image.width(), size.captured(1).toInt());
            QCOMPARE(image.height(), size.captured(1).toInt());
        }
        // Flags are many-coloured, so only the screen icons are held to the ink colour and the
        // transparent corner.
        if (name.startsWith(QLatin1String("flags/")))
            continue;
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        int inked = 0, stray = 0;
        // Converting to ARGB32 makes pixelColor read straight channels whatever format the stored
        // image used.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y) {
            for (int x = 0; x < argb.width(); ++x) {
                const QColor c = argb.pixelColor(x, y);
                // Only nearly opaque pixels are judged; softer edge pixels blend ink with the
                // ground and would otherwise count as stray.
                if (c.alpha() < 250)
                    continue;
                ++inked;
                // Each channel may differ by up to 8: with white ink (255,255,255) a pixel
                // (250,252,255) passes, (240,255,255) counts as stray.
                if (qAbs(c.red() - ink.red()) > 8 || qAbs(c.green() - ink.green()) > 8
                    || qAbs(c.blue() - ink.blue()) > 8)
                    ++stray;
            }
        }
        // Requiring inked pixels stops a fully transparent image from passing the stray check.
        QVERIFY2(inked > 0, qPrintable(name));
        QVERIFY2(stray == 0, qPrintable(QStringLiteral("%1: %2 pixels off the ink").arg(name).arg(stray)));
    }

    // Unregistering lets the next row start with nothing under ":/icons", which the next line
    // confirms.
    QVERIFY(QResource::unregisterResource(path));
    QVERIFY(!QFile::exists(QStringLiteral(":/icons/logo_brand.png")));
}

void TestIconResources::flagsOfSeveralLanguages_data()
{
    // The sample lists one language; the drawing tool is given more here.
    QTest::addColumn<QByteArray>("languages");
    QTest::addColumn<QStringList>("flags"); // empty: the list is refused
    QTest::addColumn<QString>("refusal");
    // The comment line must be skipped and the non-ASCII labels must survive into file names; the
    // expected list is in the order QStringList::sort gives, so the Greek name comes after the
    // Latin ones.
    QTest::newRow("four, some beyond ASCII")
        << QByteArray("1|English||EN|#1d3557 #a8dadc\n"
                      "2|Português|pt.qm|PT|#006600 #ff0000\n"
                      "# a comment between them\n"
                      "3|Deutsch|de.qm|DE|black red #ffce00\n"
                      "4|Ελληνικά|el.qm|EL|#0d5eaf white\n")
        << QStringList{"Deutsch.png", "English.png", "Português.png", "Ελληνικά.png"} << QString();
    QTest::newRow("a label twice") << QByteArray("1|English||EN|#1d3557 #a8dadc\n"
                                                 "2|Deutsch|de.qm|DE|black red #ffce00\n"
                                                 "3|English|en.qm|EN|#0d5eaf white\n")
                                   << QStringList() << QStringLiteral(":3: the label English is listed twice");
}

void TestIconResources::flagsOfSeveralLanguages()
{
    QFETCH(QByteArray, languages);
    QFETCH(QStringList, flags);
    QFETCH(QString, refusal);
    // The temporary directory and everything written into it are removed when dir goes out of
    // scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString list = dir.filePath(QStringLiteral("languages.txt"));
    {
        // The inner scope closes the file, so its contents are on disk before the tool reads the
        // list.
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(languages), qint64(languages.size()));
    }

    // Drawn and packed as the build does it.
    const QString drawn = dir.filePath(QStringLiteral("drawn"));
    QProcess artwork;
    artwork.start(QStringLiteral(BK_ARTWORK_TOOL), {QStringLiteral("icons-white"), drawn, list});
    // The exit status and standard error read below are only meaningful once the process has
    // ended, so that wait must succeed first.
    QVERIFY(StateWait::forEnd(artwork));
    const QString errors = QString::fromUtf8(artwork.readAllStandardError());
    // An empty expected list marks a refusal row: exit code 1, the refusal text on standard error
    // and no .qrc left behind.
    if (flags.isEmpty()) {
        QCOMPARE(artwork.exitCode(), 1);
        QVERIFY2(errors.contains(refusal), qPrintable(errors));
        QVERIFY(!QFile::exists(drawn + QStringLiteral("/icons-white.qrc")));
        return;
    }
    QVERIFY2(artwork.exitStatus() == QProcess::NormalExit && artwork.exitCode() == 0, qPrintable(errors));
    const QString packed = dir.filePath(QStringLiteral("icons.rcc"));
    QProcess rcc;
    // "-binary" makes rcc write a loadable resource file, the same kind the icon files are that
    // iconFile registers.
    rcc.start(QStringLiteral(BK_RCC_TOOL), {QStringLiteral("-binary"), QStringLiteral("--output"), packed,
                                            drawn + QStringLiteral("/icons-white.qrc")});
    QVERIFY(StateWait::forEnd(rcc));
    QVERIFY2(rcc.exitStatus() == QProcess::NormalExit && rcc.exitCode() == 0, rcc.readAllStandardError().constData());

    // One flag per label, each its own image.
    QVERIFY(QResource::registerResource(packed, QStringLiteral("/several")));
    {
        QStringList names;
        // Registered under the "/several" root, the packed files appear below ":/several" rather
        // than ":/icons", so they cannot collide with another registration.
        QDirIterator it(QStringLiteral(":/several/icons/flags"), QDir::Files);
        while (it.hasNext())
            names << it.next().section(QLatin1Char('/'), -1);
        // Iteration order is not fixed, so the names are sorted before comparing with the sorted
        // expected list.
        names.sort();
        QCOMPARE(names, flags);
        QList<QImage> images;
        for (const QString &name : names) {
            const QImage image(QStringLiteral(":/several/icons/flags/") + name);
            QVERIFY2(!image.isNull(), qPrintable(name));
            // Each flag is compared with every earlier one, six comparisons for four flags, so two
            // labels given the same picture fail with both names.
            for (int i = 0; i < images.size(); ++i)
                QVERIFY2(images.at(i) != image, qPrintable(names.at(i) + " and " + name));
            images << image;
        }
    }
    // Unregistering needs the same map root the file was registered with.
    QVERIFY(QResource::unregisterResource(packed, QStringLiteral("/several")));
}

QTEST_MAIN(TestIconResources)
#include "tst_iconresources.moc"
