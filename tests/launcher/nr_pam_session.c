/* Opens a logind session the way a display manager does, through PAM and
 * pam_systemd, and holds it until SIGTERM.
 *   nr_pam_session SERVICE USER CLASS DISPLAY SEAT
 * CLASS is "greeter", "user", ...; SEAT "-" opens a session on no seat. The
 * display is handed over as PAM_XDISPLAY, which is where pam_systemd takes it
 * from. Prints "open <session id>" once the session is open. */
#include <security/pam_appl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int noPrompts(int count, const struct pam_message **messages, struct pam_response **responses, void *data)
{
    (void)count;
    (void)messages;
    (void)data;
    *responses = NULL;
    return PAM_CONV_ERR;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s SERVICE USER CLASS DISPLAY SEAT\n", argv[0]);
        return 2;
    }
    const struct pam_conv conversation = {noPrompts, NULL};
    pam_handle_t *handle = NULL;
    int r = pam_start(argv[1], argv[2], &conversation, &handle);
    if (r != PAM_SUCCESS) {
        fprintf(stderr, "pam_start: %d\n", r);
        return 1;
    }
    char cls[64], seat[64];
    snprintf(cls, sizeof cls, "XDG_SESSION_CLASS=%s", argv[3]);
    snprintf(seat, sizeof seat, "XDG_SEAT=%s", argv[5]);
    pam_set_item(handle, PAM_XDISPLAY, argv[4]);
    pam_set_item(handle, PAM_TTY, argv[4]);
    pam_putenv(handle, "XDG_SESSION_TYPE=x11");
    pam_putenv(handle, cls);
    if (strcmp(argv[5], "-") != 0) {
        pam_putenv(handle, seat);
        pam_putenv(handle, "XDG_VTNR=1");
    }
    r = pam_open_session(handle, 0);
    if (r != PAM_SUCCESS) {
        fprintf(stderr, "pam_open_session: %s\n", pam_strerror(handle, r));
        pam_end(handle, r);
        return 1;
    }
    const char *id = pam_getenv(handle, "XDG_SESSION_ID");
    printf("open %s\n", id ? id : "?");
    fflush(stdout);

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, NULL);
    int sig = 0;
    sigwait(&stop, &sig);
    pam_close_session(handle, 0);
    pam_end(handle, PAM_SUCCESS);
    return 0;
}
