/*
 * Builds the test TLS files once per program by running the openssl command line in a temporary
 * directory, then hands them out as paths, bytes, certificates and keys. The constructor makes
 * each pair in a fixed order through run(), which records a failure in m_error instead of
 * throwing, so callers check ok() before using anything.
 */
#include "testcertificates.h"

#include "tests/support/statewait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

const TestCertificates &TestCertificates::instance(const char *file, int line)
{
    // Made on the first call only: later callers' file and line go unused, and a failed build
    // stays failed for the rest of the program.
    static const std::unique_ptr<TestCertificates> certificates(new TestCertificates(file, line));
    return *certificates;
}

TestCertificates::TestCertificates(const char *file, int line)
    : m_dir(std::make_unique<QTemporaryDir>())
{
    if (!m_dir->isValid()) {
        m_error = "no temporary directory";
        return;
    }
    auto selfSigned = [this, file, line](const QString &base, const QString &subject) {
        return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out",
                    base + ".crt", "-days", "2", "-subj", subject},
                   file, line);
    };
    // Makes a key and a request, then signs the request with ca.key, so ca must exist first; any
    // extensions go in a file passed with -extfile.
    auto signedByCa = [this, file, line](const QString &base, const QString &subject, const QString &extensions) {
        if (!run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out", base + ".csr",
                  "-subj", subject},
                 file, line))
            return false;
        QStringList arguments{"x509", "-req", "-in", base + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                              "-CAcreateserial", "-out", base + ".crt", "-days", "2"};
        if (!extensions.isEmpty()) {
            QFile ext(path(base + ".ext"));
            if (!ext.open(QIODevice::WriteOnly) || ext.write(extensions.toUtf8()) < 0)
                return false;
            ext.close();
            arguments << "-extfile" << base + ".ext";
        }
        return run(arguments, file, line);
    };
    // The && chain stops at the first failure, so ca is made before the two leaves it signs, and
    // m_error keeps run's message for the step that failed.
    const bool made = selfSigned("server", "/CN=localhost") && selfSigned("other", "/CN=localhost")
                      && selfSigned("ca", "/CN=Locker Test Authority")
                      && signedByCa("wrongname", "/CN=wrong.example", QString())
                      && signedByCa("ipleaf", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1\n")
                      && selfSigned("client", "/CN=locker-under-test");
    // Only a failed write of an extension file gets here with no message set.
    if (!made && m_error.isEmpty())
        m_error = "openssl failed";
    if (made) {
        // A file openssl wrote but Qt cannot parse still makes ok() false; when several fail, the
        // last base is the one named.
        for (const QString base : {"server", "other", "ca", "wrongname", "ipleaf", "client"}) {
            if (certificate(base).isNull() || key(base).isNull())
                m_error = "unreadable result: " + base;
        }
    }
}

TestCertificates::~TestCertificates() = default;

bool TestCertificates::run(const QStringList &arguments, const char *file, int line)
{
    QProcess process;
    process.setWorkingDirectory(m_dir->path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("openssl", arguments);
    // forEnd returns true for a program that never started, so FailedToStart, such as openssl
    // missing from PATH, is checked on its own; the merged channels put openssl's error output
    // into the message.
    if (!StateWait::forEnd(process, file, line) || process.error() == QProcess::FailedToStart
        || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = "openssl " + arguments.join(' ') + ": " + QString::fromLocal8Bit(process.readAll())
                  + process.errorString();
        return false;
    }
    return true;
}

QString TestCertificates::path(const QString &name) const
{
    return m_dir->filePath(name);
}

QByteArray TestCertificates::file(const QString &name) const
{
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QSslCertificate TestCertificates::certificate(const QString &base) const
{
    return QSslCertificate(file(base + ".crt"), QSsl::Pem);
}

QSslKey TestCertificates::key(const QString &base) const
{
    return QSslKey(file(base + ".key"), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
}

bool TestCertificates::copyTo(const QString &source, const QString &directory, const QString &target) const
{
    const QString destination = QDir(directory).filePath(target);
    // QFile::copy does not overwrite an existing file, so an older copy is removed first.
    QFile::remove(destination);
    return QFile::copy(path(source), destination);
}
