#include <QCoreApplication>

int runRedirectChannelTests(int argc, char **argv);
int runCupsPrinterTests(int argc, char **argv);
int runUsbIpRedirectTests(int argc, char **argv);

// The redirection test classes run in one process, one after the other.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    failures += runRedirectChannelTests(argc, argv);
    failures += runCupsPrinterTests(argc, argv);
    failures += runUsbIpRedirectTests(argc, argv);
    return failures == 0 ? 0 : 1;
}
