// A test program whose waits never see their state, run by tst_statewait
// with short limits: each wait must fail its own function at the line that
// waits, and the functions after it must still run.
#include <QObject>
#include <QtTest>

namespace {

// A helper that waits, as the rigs do: it takes its caller's line.
bool waitForFlag(const bool &flag, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return StateWait::until([&] { return flag; }, [] { return QStringLiteral("the flag is still down"); }, file,
                            line);
}

} // namespace

class StateWaitChild : public QObject
{
    Q_OBJECT

private slots:
    void macroWait()
    {
        bool flag = false;
        QTRY_VERIFY(flag); // the macro's wait
    }
    void helperWait()
    {
        const bool flag = false;
        QVERIFY(waitForFlag(flag)); // the helper's wait
    }
    void afterThem()
    {
        bool flag = false;
        QTimer::singleShot(0, [&flag] { flag = true; });
        QTRY_VERIFY(flag);
    }
};

QTEST_GUILESS_MAIN(StateWaitChild)
#include "statewaitchild.moc"
