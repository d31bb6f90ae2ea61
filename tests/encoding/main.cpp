#include <QCoreApplication>

int runJpegTests(int argc, char **argv);
int runSoftwareEncoderTests(int argc, char **argv);
int runFFmpegTests(int argc, char **argv);
int runOpusTests(int argc, char **argv);

// The encoder family's test classes run in one process, one after the other.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    failures += runJpegTests(argc, argv);
    failures += runSoftwareEncoderTests(argc, argv);
    failures += runFFmpegTests(argc, argv);
    failures += runOpusTests(argc, argv);
    return failures == 0 ? 0 : 1;
}
