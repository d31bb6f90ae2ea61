#include "Security/NRDataProtection.h"

#include "Norvik/Network/NRAesGcm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Norvik::Tessel {

namespace {

// Wipes the key copy when it goes out of scope.
struct KeyGuard
{
    QByteArray &key;
    ~KeyGuard()
    {
        if (!key.isEmpty())
            OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    }
};

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QByteArray associatedData(const QString &label)
{
    QByteArray aad(1, NRDataProtection::kVersion);
    aad.append(label.toUtf8());
    return aad;
}

bool readAll(int fd, char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

QString NRDataProtection::keyFilePath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/Norvik/Norvik Tessel/policy-secret.key");
}

std::optional<QByteArray> NRDataProtection::readKey(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("cannot open key file: %1").arg(errnoText(errno)));
        return std::nullopt;
    }
    struct stat st;
    QByteArray key(kKeySize, '\0');
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        setError(error, QStringLiteral("cannot inspect key file: %1").arg(errnoText(errno)));
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        setError(error, QStringLiteral("key file is not a regular file owned by this account"));
        ok = false;
    } else if (st.st_size != kKeySize) {
        setError(error, QStringLiteral("key file has the wrong size"));
        ok = false;
    } else {
        // Someone loosened the mode: close it again before using the key.
        if ((st.st_mode & 077) != 0)
            ::fchmod(fd, 0600);
        ok = readAll(fd, key.data(), kKeySize);
        if (!ok)
            setError(error, QStringLiteral("cannot read key file"));
    }
    ::close(fd);
    if (!ok) {
        OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
        return std::nullopt;
    }
    return key;
}

std::optional<QByteArray> NRDataProtection::createKey(const QString &path, QString *error)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        setError(error, QStringLiteral("cannot create the key folder"));
        return std::nullopt;
    }
    const QByteArray nativeDir = QFile::encodeName(dir);
    ::chmod(nativeDir.constData(), 0700);

    QByteArray key(kKeySize, '\0');
    KeyGuard guard{key};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize) != 1) {
        setError(error, QStringLiteral("no random bytes for a key"));
        return std::nullopt;
    }

    // Written under a temporary name and linked into place, so that two
    // processes creating the key at once agree on one of them.
    QByteArray tmpl = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("cannot create key file: %1").arg(errnoText(errno)));
        return std::nullopt;
    }
    ::fchmod(fd, 0600);
    const bool written = writeAll(fd, key.constData(), kKeySize) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(tmpl.constData());
        setError(error, QStringLiteral("cannot write key file"));
        return std::nullopt;
    }
    const QByteArray nativePath = QFile::encodeName(path);
    const int linked = ::link(tmpl.constData(), nativePath.constData());
    const int linkErr = errno;
    ::unlink(tmpl.constData());
    if (linked != 0) {
        if (linkErr == EEXIST)
            return readKey(path, error);
        setError(error, QStringLiteral("cannot place key file: %1").arg(errnoText(linkErr)));
        return std::nullopt;
    }
    return QByteArray(key.constData(), kKeySize);
}

std::optional<QByteArray> NRDataProtection::protect(const QByteArray &plain, const QString &label,
                                                    QString *error)
{
    const QString path = keyFilePath();
    if (path.isEmpty()) {
        setError(error, QStringLiteral("no private data folder for this account"));
        return std::nullopt;
    }
    std::optional<QByteArray> loaded = QFileInfo::exists(path) ? readKey(path, error) : createKey(path, error);
    if (!loaded)
        return std::nullopt;
    QByteArray key = *loaded;
    OPENSSL_cleanse(loaded->data(), static_cast<size_t>(loaded->size()));
    KeyGuard guard{key};

    QByteArray nonce(kNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kNonceSize) != 1) {
        setError(error, QStringLiteral("no random bytes for a nonce"));
        return std::nullopt;
    }
    const auto sealed = Network::NRAesGcm::encryptWithIv(key, plain, nonce, associatedData(label));
    if (!sealed) {
        setError(error, QStringLiteral("encryption failed"));
        return std::nullopt;
    }
    // version | nonce | ciphertext | tag
    QByteArray blob;
    blob.reserve(1 + kNonceSize + sealed->ciphertext.size() + kTagSize);
    blob.append(kVersion);
    blob.append(sealed->iv);
    blob.append(sealed->ciphertext);
    blob.append(sealed->tag);
    return blob;
}

std::optional<QByteArray> NRDataProtection::unprotect(const QByteArray &blob, const QString &label, QString *error)
{
    if (blob.size() < 1 + kNonceSize + kTagSize || blob.at(0) != kVersion) {
        setError(error, QStringLiteral("not a protected value"));
        return std::nullopt;
    }
    const QString path = keyFilePath();
    if (path.isEmpty()) {
        setError(error, QStringLiteral("no private data folder for this account"));
        return std::nullopt;
    }
    std::optional<QByteArray> loaded = readKey(path, error);
    if (!loaded)
        return std::nullopt;
    QByteArray key = *loaded;
    OPENSSL_cleanse(loaded->data(), static_cast<size_t>(loaded->size()));
    KeyGuard guard{key};

    std::optional<QByteArray> plain =
        Network::NRAesGcm::openSealedPayload(key, blob.mid(1), associatedData(label));
    if (!plain) {
        setError(error, QStringLiteral("the value was altered or written under another account's key"));
        return std::nullopt;
    }
    return plain;
}

} // namespace Norvik::Tessel
