#pragma once

// What the tests of the link to the manager node share: a locker's working
// directory with its identity files and a database, the debug engine whose
// rules a test sets, and a Manager against a stand-in node on 127.0.0.1.
//
// A test class derives from the fixture. QtTest calls initTestCase, init and
// cleanup by name, in the base class too, and never runs them as tests.

#include "cluster/clusternetwork_p.h"
#include "sim/manager/fakemanagernode.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodewaits.h"
#include "tests/support/statewait.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testdb.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

const char kSerial[] = "T-0001";
const char kMasterKey[] = "{11111111-2222-3333-4444-555555555555}";

// Writes the outcome of a call to `events`, as "<tag>:<result>" or
// "<tag>:error <code> <message>".
class Recorder : public RpcEngine::Client::MethodResponseHandler
{
public:
    explicit Recorder(QStringList &events, QString tag) : m_events(events), m_tag(std::move(tag)) {}
    void on_result(QJsonValue value) override
    {
        m_events << m_tag + ":" + QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    }
    void on_error(qint64 code, QString message) override { m_events << QString("%1:error %2 %3").arg(m_tag).arg(code).arg(message); }

private:
    QStringList &m_events;
    QString m_tag;
};

// The delays that the log line "Connecting in <d> ms" reports, in order.
inline QList<int> loggedDelays(const LogCapture &log)
{
    QList<int> delays;
    static const QRegularExpression pattern("^\\[ClusterNetwork::Connection\\] Connecting in (\\d+) ms$");
    for (const QString &line : log.lines()) {
        const auto match = pattern.match(line);
        if (match.hasMatch())
            delays << match.captured(1).toInt();
    }
    return delays;
}

// For its lifetime the test's authority ("ca") is one the locker trusts, as
// the system's authorities are.
class TrustedTestAuthority
{
public:
    TrustedTestAuthority() : m_before(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_before;
        trusting.addCaCertificate(TestCertificates::instance().certificate("ca"));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedTestAuthority() { QSslConfiguration::setDefaultConfiguration(m_before); }
    TrustedTestAuthority(const TrustedTestAuthority &) = delete;
    TrustedTestAuthority &operator=(const TrustedTestAuthority &) = delete;

private:
    QSslConfiguration m_before;
};

class LinkFixture : public QObject
{
    Q_OBJECT

protected slots:
    void initTestCase()
    {
        qRegisterMetaType<ClusterNetwork::Manager::State>("ClusterNetwork::Manager::State");
        QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
        m_previousDir = QDir::currentPath();
    }

    // The locker reads its identity files from the working directory.
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir::setCurrent(m_dir->path()));
        const TestCertificates &certificates = TestCertificates::instance();
        QVERIFY(certificates.copyTo("server.crt", m_dir->path(), "server.crt"));
        QVERIFY(certificates.copyTo("client.crt", m_dir->path(), "client.crt"));
        QVERIFY(certificates.copyTo("client.key", m_dir->path(), "client.key"));
    }

    void cleanup()
    {
        QVERIFY(QDir::setCurrent(m_previousDir));
        m_dir.reset();
        m_db.reset();
        m_debug.setRules(QByteArray());
    }

protected:
    std::unique_ptr<ClusterNetwork::Manager> makeManager(quint16 port, bool ssl,
                                                         const ClusterNetwork::LinkTimings &timings = {})
    {
        auto manager = std::make_unique<ClusterNetwork::Manager>(kSerial, "127.0.0.1", port, ssl);
        manager->setLinkTimings(timings);
        return manager;
    }

    // The node set up to let the locker in, with the pinned server
    // certificate over TLS, and listening, and a manager linked to it once
    // the locker is in. Null when it does not get in, said at the caller's
    // line, which checks it.
    std::unique_ptr<ClusterNetwork::Manager> authenticatedLink(FakeManagerNode &fake, bool ssl,
                                                               const ClusterNetwork::LinkTimings &timings = {},
                                                               const char *file = __builtin_FILE(),
                                                               int line = __builtin_LINE())
    {
        fake.runTransportHandshake(kMasterKey);
        if (ssl) {
            const TestCertificates &certificates = TestCertificates::instance();
            fake.useTls(certificates.certificate("server"), certificates.key("server"));
        }
        if (!fake.listen()) {
            QTest::qWarn("the node does not listen", file, line);
            return nullptr;
        }
        auto manager = makeManager(fake.port(), ssl, timings);
        manager->enable_master_connect();
        if (!waitForState(*manager, ClusterNetwork::Manager::AUTHENTICATED, file, line))
            return nullptr;
        return manager;
    }

    TestDebugEngine m_debug;

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};
