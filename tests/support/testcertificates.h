#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

// TLS material made once per test program with the openssl CLI (RSA keys,
// PEM, no pass phrase), in a temporary directory that lives as long as the
// program:
//   server.key/.crt     self-signed, CN=localhost: the pinned certificate
//                       (errors 9 and 22 through 127.0.0.1)
//   other.key/.crt      another self-signed one, CN=localhost
//   ca.key/.crt         an authority
//   wrongname.key/.crt  signed by ca, CN=wrong.example
//   ipleaf.key/.crt     signed by ca, CN and subjectAltName 127.0.0.1
//   client.key/.crt     the locker's own pair, self-signed
class TestCertificates
{
public:
    // Made at the first call: `file` and `line` are that caller's, where a
    // run of openssl that does not end is said.
    static const TestCertificates &instance(const char *file = __builtin_FILE(), int line = __builtin_LINE());
    ~TestCertificates();

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString path(const QString &name) const;
    QByteArray file(const QString &name) const;
    QSslCertificate certificate(const QString &base) const; // "server" -> server.crt
    QSslKey key(const QString &base) const;                  // "server" -> server.key

    // Copies `source` (a file name above) to `directory`/`target`.
    bool copyTo(const QString &source, const QString &directory, const QString &target) const;

private:
    TestCertificates(const char *file, int line);
    bool run(const QStringList &arguments, const char *file, int line);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_error;
};
