/* A VNC viewer that only counts framebuffer updates: connects to
 * 127.0.0.1:<port>, asks for Tight with JPEG, waits <warmup> ms, counts the
 * updates that complete in the next <measure> ms and prints the count.
 * With "viewer" as a fourth argument it asks as NRVncViewer does instead: its
 * pixel format (0x00RRGGBB, shifts 16/8/0) and the library's default
 * encodings. */
#include <rfb/rfbclient.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long g_updates = 0;

static void quiet(const char *format, ...)
{
    (void)format;
}

static void finished(rfbClient *client)
{
    (void)client;
    ++g_updates;
}

static long long nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int main(int argc, char **argv)
{
    if (argc != 4 && !(argc == 5 && strcmp(argv[4], "viewer") == 0)) {
        fprintf(stderr, "usage: %s port warmup-ms measure-ms [viewer]\n", argv[0]);
        return 2;
    }
    rfbClientLog = rfbClientErr = quiet;
    rfbClient *client = rfbGetClient(8, 3, 4);
    free(client->serverHost);
    client->serverHost = strdup("127.0.0.1");
    client->serverPort = atoi(argv[1]);
    if (argc == 5) {
        client->format.bitsPerPixel = 32;
        client->format.depth = 24;
        client->format.bigEndian = 0;
        client->format.trueColour = 1;
        client->format.redMax = client->format.greenMax = client->format.blueMax = 255;
        client->format.redShift = 16;
        client->format.greenShift = 8;
        client->format.blueShift = 0;
    } else {
        client->appData.encodingsString = "tight zrle zlib hextile raw";
        client->appData.compressLevel = 1;
        client->appData.qualityLevel = 6;
        client->appData.enableJPEG = TRUE;
    }
    client->FinishedFrameBufferUpdate = finished;
    if (!rfbInitClient(client, NULL, NULL)) {
        fprintf(stderr, "connect failed\n");
        return 1;
    }
    const long long start = nowMs();
    const long long measureFrom = start + atol(argv[2]);
    const long long end = measureFrom + atol(argv[3]);
    long counted = -1;
    while (nowMs() < end) {
        if (counted < 0 && nowMs() >= measureFrom) {
            counted = g_updates;
            printf("measuring\n");
            fflush(stdout);
        }
        const int n = WaitForMessage(client, 20000);
        if (n < 0)
            break;
        if (n > 0 && !HandleRFBServerMessage(client))
            break;
    }
    printf("updates %ld\n", counted < 0 ? 0 : g_updates - counted);
    // Flushed before the leak check at exit can end the process unflushed.
    fflush(stdout);
    // libvncclient allocates the picture but leaves freeing it to its caller.
    free(client->frameBuffer);
    client->frameBuffer = NULL;
    rfbClientCleanup(client);
    return 0;
}
