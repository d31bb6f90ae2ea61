/* The anchor of the press-to-frame benchmark: a VNC viewer that presses a key
 * and times how long it takes until the watched pixel of its framebuffer
 * changes. Connects to 127.0.0.1:<port>, waits for the first whole picture,
 * then for each of <presses> presses sends <keysym> down and up, waits until
 * the pixel at (<x>, <y>) differs from its colour before the press and prints
 * "press <microseconds>" (or "press -1" after 5 s without a change).
 * Asks for Tight with JPEG, as a viewer over a network would. */
#include <rfb/rfbclient.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void quiet(const char *format, ...)
{
    (void)format;
}

static long long nowUs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static int g_x, g_y;
static int g_updates = 0;

static void finished(rfbClient *client)
{
    (void)client;
    ++g_updates;
}

static unsigned int pixelAt(rfbClient *client)
{
    const int bpp = client->format.bitsPerPixel / 8;
    const unsigned char *p = client->frameBuffer + ((size_t)g_y * client->width + g_x) * bpp;
    unsigned int v = 0;
    memcpy(&v, p, bpp < 4 ? bpp : 4);
    return v & 0x00ffffffu;
}

/* Handles messages until the deadline; 1 when `done` holds after an update. */
static int pump(rfbClient *client, long long deadlineUs, int (*done)(rfbClient *, unsigned int), unsigned int arg)
{
    while (nowUs() < deadlineUs) {
        const int n = WaitForMessage(client, 2000);
        if (n < 0)
            return -1;
        if (n > 0 && !HandleRFBServerMessage(client))
            return -1;
        if (done(client, arg))
            return 1;
    }
    return 0;
}

static int gotPicture(rfbClient *client, unsigned int unused)
{
    (void)client;
    (void)unused;
    return g_updates > 0;
}

static int pixelChanged(rfbClient *client, unsigned int before)
{
    return pixelAt(client) != before;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s port x y presses keysym\n", argv[0]);
        return 2;
    }
    rfbClientLog = rfbClientErr = quiet;
    rfbClient *client = rfbGetClient(8, 3, 4);
    free(client->serverHost);
    client->serverHost = strdup("127.0.0.1");
    client->serverPort = atoi(argv[1]);
    g_x = atoi(argv[2]);
    g_y = atoi(argv[3]);
    const int presses = atoi(argv[4]);
    const int keysym = (int)strtol(argv[5], NULL, 0);
    client->appData.encodingsString = "tight zrle zlib hextile raw";
    client->appData.compressLevel = 1;
    client->appData.qualityLevel = 6;
    client->appData.enableJPEG = TRUE;
    client->FinishedFrameBufferUpdate = finished;
    if (!rfbInitClient(client, NULL, NULL)) {
        fprintf(stderr, "connect failed\n");
        return 1;
    }
    if (g_x >= client->width || g_y >= client->height || pump(client, nowUs() + 10000000, gotPicture, 0) != 1) {
        fprintf(stderr, "no picture\n");
        rfbClientCleanup(client);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    for (int i = 0; i < presses; ++i) {
        /* Let the previous change settle before the next press. */
        pump(client, nowUs() + 30000, gotPicture, 0);
        const unsigned int before = pixelAt(client);
        const long long start = nowUs();
        SendKeyEvent(client, (uint32_t)keysym, TRUE);
        SendKeyEvent(client, (uint32_t)keysym, FALSE);
        const int r = pump(client, start + 5000000, pixelChanged, before);
        if (r < 0)
            break;
        printf("press %lld\n", r == 1 ? nowUs() - start : -1LL);
        fflush(stdout);
    }
    rfbClientCleanup(client);
    return 0;
}
