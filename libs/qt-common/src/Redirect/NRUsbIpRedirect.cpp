#include "Redirect/NRUsbIpRedirect.h"

#include "Norvik/Core/NRLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace Norvik::Redirect {

namespace {

constexpr int kToolTimeoutMs = 10000;

// bus-port[.port...], as the kernel names USB devices (1-4, 2-1.3).
const QRegularExpression &busIdPattern()
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,3}-[0-9]{1,3}(\\.[0-9]{1,3}){0,6}$"));
    return re;
}

QString sysfsText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

} // namespace

NRUsbIpRedirect::NRUsbIpRedirect()
    : toolPath(locateTool())
{
}

QString NRUsbIpRedirect::locateTool()
{
    // Found on the search path only: the tool needs root, and root's path
    // (a login shell's or a system service's) includes sbin.
    return QStandardPaths::findExecutable(QStringLiteral("usbip"));
}

bool NRUsbIpRedirect::isValidBusId(const QString &busId)
{
    return busIdPattern().match(busId).hasMatch();
}

bool NRUsbIpRedirect::isValidHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    QHostAddress address;
    if (address.setAddress(host))
        return true;
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return name.match(host).hasMatch();
}

int NRUsbIpRedirect::runCommand(const QStringList &arguments, QString &output) const
{
    const QString tool = locateTool();
    if (tool.isEmpty())
        return -1;

    QProcess process;
    process.setProgram(tool);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        NR_LOG_WARN(QStringLiteral("usbip command timed out"), {QStringLiteral("args"), arguments.join(QLatin1Char(' '))});
        return -1;
    }

    output = QString::fromUtf8(process.readAllStandardOutput());
    const QString standardError = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (!standardError.isEmpty()) {
        if (!output.isEmpty())
            output.append(QLatin1Char('\n'));
        output.append(standardError);
    }
    // A tool killed by a signal has no exit code of its own; it did not succeed.
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (exitCode != 0) {
        NR_LOG_WARN(QStringLiteral("usbip command failed"), {QStringLiteral("args"), arguments.join(QLatin1Char(' '))},
                    {QStringLiteral("exitCode"), exitCode}, {QStringLiteral("stderr"), standardError.left(300)});
    }
    return exitCode;
}

QString NRUsbIpRedirect::describeFailure(int exitCode, const QString &output)
{
    const QString trimmed = output.trimmed();
    if (exitCode == -1 && trimmed.isEmpty())
        return QStringLiteral("usbip tool not found or timed out");
    const QString lower = trimmed.toLower();
    for (const char *word : {"unbind", "permission", "access", "denied"}) {
        if (lower.contains(QLatin1String(word)))
            return QStringLiteral("requires administrator/root privileges: %1").arg(trimmed);
    }
    if (trimmed.isEmpty())
        return QStringLiteral("usbip exited with code %1").arg(exitCode);
    return trimmed;
}

QList<NRUsbDeviceInfo> NRUsbIpRedirect::parseDeviceList(const QString &output)
{
    // One line per device: busid=1-1.2#usbid=046d:c52b#
    static const QRegularExpression line(QStringLiteral(
        "^\\s*busid=([0-9]{1,3}-[0-9]{1,3}(?:\\.[0-9]{1,3}){0,6})#usbid=([0-9a-fA-F]{4}):([0-9a-fA-F]{4})#\\s*$"));
    QList<NRUsbDeviceInfo> devices;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &text : lines) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        NRUsbDeviceInfo info;
        info.busId = m.captured(1);
        info.vendorId = quint16(m.captured(2).toUShort(nullptr, 16));
        info.productId = quint16(m.captured(3).toUShort(nullptr, 16));
        // The parsable list carries no description; the device's own product
        // string and its driver (usbip-host once bound) fill the gap.
        const QString device = QStringLiteral("/sys/bus/usb/devices/") + info.busId;
        info.product = sysfsText(device + QStringLiteral("/product"));
        info.isShared = QFileInfo::exists(QStringLiteral("/sys/bus/usb/drivers/usbip-host/") + info.busId);
        devices.append(info);
    }
    return devices;
}

int NRUsbIpRedirect::findImportedPort(const QString &output, const QString &busId)
{
    // Port 00: <Port in Use> at Full Speed(12Mbps)
    //        Logitech, Inc. : Unifying Receiver (046d:c52b)
    //        3-1 -> usbip://10.0.0.5:3240/1-1.2
    //            -> remote bus/dev 001/004
    static const QRegularExpression portLine(QStringLiteral("^Port\\s+([0-9]{1,4}):"));
    static const QRegularExpression remoteLine(QStringLiteral("->\\s*usbip://\\S*/([^/\\s]+)\\s*$"));
    int port = -1;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &text : lines) {
        const QRegularExpressionMatch p = portLine.match(text);
        if (p.hasMatch()) {
            port = p.captured(1).toInt();
            continue;
        }
        const QRegularExpressionMatch r = remoteLine.match(text);
        if (r.hasMatch() && port >= 0 && r.captured(1) == busId)
            return port;
    }
    return -1;
}

QList<NRUsbDeviceInfo> NRUsbIpRedirect::enumerateDevices()
{
    QMutexLocker lock(&mutex);
    if (toolPath.isEmpty()) {
        lastErrorText = QStringLiteral("usbip is not installed — install it to share USB devices (apt install usbip)");
        return {};
    }
    QString output;
    const int exitCode = runCommand({QStringLiteral("list"), QStringLiteral("-p"), QStringLiteral("-l")}, output);
    lastErrorText.clear();
    if (exitCode != 0)
        return {};
    QList<NRUsbDeviceInfo> devices = parseDeviceList(output);
    for (NRUsbDeviceInfo &device : devices) {
        const auto it = statusMap.constFind(device.busId);
        if (it != statusMap.constEnd())
            device.isShared = it.value() == NRUsbRedirectStatus::Shared;
    }
    return devices;
}

bool NRUsbIpRedirect::shareDevice(const QString &busId)
{
    QMutexLocker lock(&mutex);
    if (toolPath.isEmpty())
        return false;
    if (!isValidBusId(busId)) {
        lastErrorText = QStringLiteral("not a USB bus id");
        return false;
    }
    QString output;
    const int exitCode = runCommand({QStringLiteral("bind"), QStringLiteral("--busid"), busId}, output);
    if (exitCode != 0) {
        lastErrorText = describeFailure(exitCode, output);
        return false;
    }
    statusMap.insert(busId, NRUsbRedirectStatus::Shared);
    lastErrorText.clear();
    return true;
}

bool NRUsbIpRedirect::unbindDevice(const QString &busId)
{
    if (toolPath.isEmpty())
        return false;
    if (!isValidBusId(busId)) {
        lastErrorText = QStringLiteral("not a USB bus id");
        return false;
    }
    QString output;
    const int exitCode = runCommand({QStringLiteral("unbind"), QStringLiteral("--busid"), busId}, output);
    if (exitCode != 0) {
        lastErrorText = describeFailure(exitCode, output);
        return false;
    }
    statusMap.remove(busId);
    lastErrorText.clear();
    return true;
}

bool NRUsbIpRedirect::unshareDevice(const QString &busId)
{
    QMutexLocker lock(&mutex);
    return unbindDevice(busId);
}

bool NRUsbIpRedirect::releaseDevice(const QString &busId, QString *error, NRUsbRedirectStatus *status)
{
    QMutexLocker lock(&mutex);
    const bool ok = unbindDevice(busId);
    if (!ok) {
        if (error)
            *error = lastErrorText;
        if (status)
            *status = statusMap.value(busId, NRUsbRedirectStatus::Available);
    }
    return ok;
}

bool NRUsbIpRedirect::attachRemoteDevice(const QString &host, const QString &busId)
{
    QMutexLocker lock(&mutex);
    if (toolPath.isEmpty() || !isValidHost(host) || !isValidBusId(busId))
        return false;
    QString output;
    return runCommand({QStringLiteral("attach"), QStringLiteral("--remote"), host, QStringLiteral("--busid"), busId},
                      output)
        == 0;
}

bool NRUsbIpRedirect::detachDevice(const QString &busId)
{
    QMutexLocker lock(&mutex);
    if (toolPath.isEmpty() || !isValidBusId(busId))
        return false;
    // The tool detaches by local port, so the port comes from its own list of
    // imported devices.
    QString ports;
    if (runCommand({QStringLiteral("port")}, ports) != 0)
        return false;
    const int port = findImportedPort(ports, busId);
    if (port < 0)
        return false;
    QString output;
    return runCommand({QStringLiteral("detach"), QStringLiteral("--port"), QString::number(port)}, output) == 0;
}

NRUsbRedirectStatus NRUsbIpRedirect::deviceStatus(const QString &busId) const
{
    QMutexLocker lock(&mutex);
    return statusMap.value(busId, NRUsbRedirectStatus::Available);
}

QString NRUsbIpRedirect::lastError() const
{
    QMutexLocker lock(&mutex);
    return lastErrorText;
}

} // namespace Norvik::Redirect
