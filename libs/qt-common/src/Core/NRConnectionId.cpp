#include "Norvik/Core/NRConnectionId.h"

#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace Norvik::Core::NRConnectionId {

namespace {

// Appended to the serial before hashing; changing it would change every PC's ID.
constexpr char kSalt[] = "NorvikTessel.CID.1";
static_assert(sizeof(kSalt) - 1 == 18);
constexpr int kAlphabetSize = sizeof(kAlphabet) - 1;
static_assert(kAlphabetSize == 31);

const char *const kPlaceholders[] = {"To Be Filled", "Default", "None", "N/A", "Not Specified"};

const QString kIdKey = QStringLiteral("device.connectionId");
const QString kProvisionalKey = QStringLiteral("device.connectionIdProvisional");

bool isPlaceholder(const QString &serial)
{
    for (const char *p : kPlaceholders) {
        if (serial.contains(QLatin1String(p), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool isSymbol(QChar c)
{
    for (int i = 0; i < kAlphabetSize; ++i) {
        if (c == QLatin1Char(kAlphabet[i]))
            return true;
    }
    return false;
}

QString readSerialFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

QString findProgram(const QString &name)
{
    if (name.contains(QLatin1Char('/')))
        return name;
    QString path = QStandardPaths::findExecutable(name);
    // dmidecode lives in sbin, which an ordinary user's PATH often lacks.
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

// dmidecode prints one value per board; comment lines ("# No SMBIOS nor DMI
// entry point found") are messages, not values.
QString serialFromCommandOutput(const QByteArray &output)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QLatin1Char('#')))
            lines.append(line);
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

QString readSerialCommand(const NRSerialSources &sources)
{
    const QString program = findProgram(sources.dmidecodeProgram);
    if (program.isEmpty())
        return {};
    for (int attempt = 0; attempt < 2; ++attempt) {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, {QStringLiteral("-s"), QStringLiteral("baseboard-serial-number")});
        if (!process.waitForStarted(sources.commandWaitMs))
            return {};
        if (process.waitForFinished(sources.commandWaitMs)) {
            const QString serial = serialFromCommandOutput(process.readAllStandardOutput());
            if (serial.isEmpty() || serial.contains(QLatin1String("error"), Qt::CaseInsensitive))
                return {};
            return serial;
        }
        process.kill();
        process.waitForFinished(sources.killWaitMs);
    }
    return {};
}

QString makeProvisionalId()
{
    QString id;
    id.reserve(kLength);
    for (int i = 0; i < kLength; ++i)
        id.append(QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(kAlphabetSize)]));
    return id;
}

} // namespace

QString readBaseboardSerial(const NRSerialSources &sources)
{
    const QString fromFile = readSerialFile(sources.boardSerialFile);
    if (!fromFile.isEmpty())
        return fromFile;
    return readSerialCommand(sources);
}

QString deriveFromHardware(const NRSerialSources &sources)
{
    const QString serial = readBaseboardSerial(sources);
    if (serial.isEmpty() || isPlaceholder(serial))
        return {};
    const QByteArray digest =
        QCryptographicHash::hash((serial + QLatin1String(kSalt)).toUtf8(), QCryptographicHash::Sha256);
    QString id;
    id.reserve(kLength);
    for (int i = 0; i < kLength; ++i)
        id.append(QLatin1Char(kAlphabet[static_cast<unsigned char>(digest.at(i)) % kAlphabetSize]));
    return id;
}

QString resolve(NRConfig *config, const NRSerialSources &sources)
{
    const QString stored = config->get<QString>(kIdKey, QString());
    if (!stored.isEmpty())
        return stored;

    const QString derived = deriveFromHardware(sources);
    if (!derived.isEmpty()) {
        config->setValue(kIdKey, derived);
        config->setValue(kProvisionalKey, QString());
        NR_LOG_INFO(QStringLiteral("Connection ID derived from hardware"), {QStringLiteral("connectionId"), derived});
        return derived;
    }

    QString provisional = config->get<QString>(kProvisionalKey, QString());
    if (provisional.isEmpty()) {
        provisional = makeProvisionalId();
        config->setValue(kProvisionalKey, provisional);
    }
    NR_LOG_WARN(QStringLiteral("Connection ID is NOT derived from hardware \u2014 using a provisional id and retrying "
                               "derivation on the next launch"),
                {QStringLiteral("connectionId"), provisional});
    return provisional;
}

QString format(const QString &text)
{
    if (!isValid(text))
        return text;
    return text.left(3) + QLatin1Char('-') + text.mid(3, 3) + QLatin1Char('-') + text.right(3);
}

bool isValid(const QString &text)
{
    if (text.size() != kLength)
        return false;
    bool allSymbols = true;
    bool allDigits = true;
    for (const QChar c : text) {
        allSymbols = allSymbols && isSymbol(c.toUpper());
        allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    }
    return allSymbols || (allDigits && text.at(0) != QLatin1Char('0'));
}

QString normalize(const QString &text)
{
    QList<uint> kept;
    for (const uint cp : text.toUcs4()) {
        const auto c = static_cast<char32_t>(cp);
        if (QChar::isLetter(c) || QChar::isDigit(c))
            kept.append(QChar::toUpper(c));
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size());
}

} // namespace Norvik::Core::NRConnectionId
