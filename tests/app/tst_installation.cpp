// Where the program looks for its installed files: the locker's own place,
// or the one BAYKEEPER_PREFIX names; the installed themes follow it.
#include "app/installation.h"
#include "app/uithemespec.h"

#include <QtTest>

class TestInstallation : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each row, so a variable set by one row cannot leak into the next row or into
    // later tests.
    void cleanup() { qunsetenv(Installation::kPrefixVariable); }

    void prefix_data();
    void prefix();
};

void TestInstallation::prefix_data()
{
    QTest::addColumn<QByteArray>("variable"); // null: unset
    QTest::addColumn<QString>("icons");       // path("icons-white.rcc")
    QTest::addColumn<QString>("problem");     // empty: none
    QTest::addColumn<bool>("fromEnvironment");

    // The expected path whenever the variable is unset, empty or refused.
    const QString installed = QStringLiteral("/usr/lib/Deskwarden/icons-white.rcc");
    QTest::newRow("unset") << QByteArray() << installed << QString() << false;
    QTest::newRow("empty") << QByteArray("") << installed << QString() << false;
    QTest::newRow("a build") << QByteArray("/work/build-run/icons") << "/work/build-run/icons/icons-white.rcc"
                             << QString() << true;
    // Repeated and trailing slashes are collapsed, and "/" gives "/icons-white.rcc" rather than a
    // path with a doubled slash.
    QTest::newRow("trailing slashes") << QByteArray("/opt/bk//icons/") << "/opt/bk/icons/icons-white.rcc"
                                      << QString() << true;
    QTest::newRow("the root") << QByteArray("/") << "/icons-white.rcc" << QString() << true;
    // A relative value is refused: the problem text is set, fromEnvironment stays false, and paths
    // fall back to the installed directory.
    QTest::newRow("relative, refused")
        << QByteArray("build-run/icons") << installed
        << "BAYKEEPER_PREFIX \"build-run/icons\" is not an absolute path: the installed files are looked for under "
           "/usr/lib/Deskwarden"
        << false;
}

void TestInstallation::prefix()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, icons);
    QFETCH(QString, problem);
    QFETCH(bool, fromEnvironment);

    // A null array unsets the variable, while the "empty" row sets it to an empty value, so the
    // two rows test different cases.
    if (variable.isNull())
        qunsetenv(Installation::kPrefixVariable);
    else
        qputenv(Installation::kPrefixVariable, variable);

    const Installation::Prefix prefix = Installation::prefix();
    QCOMPARE(prefix.problem, problem);
    QCOMPARE(prefix.fromEnvironment, fromEnvironment);
    QCOMPARE(Installation::path(QStringLiteral("icons-white.rcc")), icons);
    // The installed themes live beside the icons.
    const QString base = icons.left(icons.lastIndexOf('/'));
    // base is everything before the last '/'. For example, "/usr/lib/Deskwarden/icons-white.rcc"
    // gives "/usr/lib/Deskwarden/themes", and "/icons-white.rcc" leaves base empty, which gives
    // "/themes".
    QCOMPARE(UIThemeSpec::themesDirectory(), base.isEmpty() ? QStringLiteral("/themes") : base + "/themes");
}

QTEST_GUILESS_MAIN(TestInstallation)
#include "tst_installation.moc"
