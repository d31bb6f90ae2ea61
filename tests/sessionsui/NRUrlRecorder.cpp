// What the screens hand to the system's browser, recorded instead of opened,
// and the files they save: the context property `urlRecorder` of the
// sessions screen tests.
#include "NRQmlTestSetup.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>

namespace {

class NRUrlRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList urls READ urls NOTIFY urlsChanged)

public:
    explicit NRUrlRecorder(QObject *parent)
        : QObject(parent)
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~NRUrlRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    QStringList urls() const { return m_urls; }

    // A fresh file name in the test's own folder.
    Q_INVOKABLE QString tempPath(const QString &name) const { return m_dir.filePath(name); }
    // The file's bytes in base64, or an empty text when there is no file.
    Q_INVOKABLE QString fileBase64(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().toBase64()) : QString();
    }
    Q_INVOKABLE bool exists(const QString &path) const { return QFile::exists(path); }
    // Every file of the test's folder: a broken download must leave none.
    Q_INVOKABLE QStringList files() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    Q_INVOKABLE bool remove(const QString &path) const { return QFile::remove(path); }
    Q_INVOKABLE void clear()
    {
        m_urls.clear();
        Q_EMIT urlsChanged();
    }

public Q_SLOTS:
    void open(const QUrl &url)
    {
        m_urls << url.toString(QUrl::FullyEncoded);
        Q_EMIT urlsChanged();
    }

Q_SIGNALS:
    void urlsChanged();

private:
    QStringList m_urls;
    QTemporaryDir m_dir;
};

void publishRecorder(QQmlEngine *engine, NRTestServer &, Norvik::Tessel::NRTesselApp &, QObject *owner)
{
    engine->rootContext()->setContextProperty(QStringLiteral("urlRecorder"), new NRUrlRecorder(owner));
}

const bool registered = NRQmlTestSetup::addExtension(&publishRecorder);

} // namespace

#include "NRUrlRecorder.moc"
