/* How long a window's program takes to answer an X event: every `interval` ms a _NET_WM_PING goes to the
 * window, which Qt answers from its GUI thread's event loop by sending it back to the root window. Prints a
 * line for each ping answered ("answer <sent, ms after the start> <took, ms>") and, once standard input
 * closes or SIGTERM or SIGINT comes, the count of pings, those never answered, and the longest wait (an
 * unanswered ping counts with the time it has waited).
 *
 *     cc -O2 -o x_answer bench/x_answer.c -lxcb && ./x_answer WINDOW_ID [interval_ms]
 */
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_PINGS 100000

static volatile sig_atomic_t stopping = 0;

static void stop(int sig) {
    (void)sig;
    stopping = 1;
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), NULL);
    const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return found;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: x_answer WINDOW_ID [interval_ms]\n");
        return 2;
    }
    const xcb_window_t target = (xcb_window_t)strtoul(argv[1], NULL, 0);
    const int interval = argc > 2 ? atoi(argv[2]) : 200;
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(NULL, &screen_number);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "x_answer: no display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");
    /* The answer goes to the root window's structure-notify listeners. */
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    signal(SIGTERM, stop);
    signal(SIGINT, stop);

    static double sent[MAX_PINGS];
    static char answered[MAX_PINGS];
    const double start = now_ms();
    int count = 0;
    double next = start, longest = 0;
    struct pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (!stopping && !xcb_connection_has_error(c)) {
        const double t = now_ms();
        if (t >= next && count < MAX_PINGS) {
            xcb_client_message_event_t event;
            memset(&event, 0, sizeof event);
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = target;
            event.type = protocols;
            event.data.data32[0] = ping;
            event.data.data32[1] = (uint32_t)(count + 1); /* its time stamp: the ping's number */
            event.data.data32[2] = target;
            sent[count++] = t;
            xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, (const char*)&event);
            xcb_flush(c);
            next += interval;
            if (next < t)
                next = t + interval;
        }
        xcb_generic_event_t* generic;
        while ((generic = xcb_poll_for_event(c))) {
            const xcb_client_message_event_t* event = (const xcb_client_message_event_t*)generic;
            if ((generic->response_type & 0x7f) == XCB_CLIENT_MESSAGE && event->type == protocols &&
                event->data.data32[0] == ping) {
                const long n = (long)event->data.data32[1] - 1;
                if (n >= 0 && n < count && !answered[n]) {
                    answered[n] = 1;
                    const double took = now_ms() - sent[n];
                    if (took > longest)
                        longest = took;
                    printf("answer %.0f %.1f\n", sent[n] - start, took);
                    fflush(stdout);
                }
            }
            free(generic);
        }
        const int wait = (int)(next - now_ms());
        if (poll(fds, 2, wait > 0 ? wait : 0) > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    const double end = now_ms();
    int unanswered = 0;
    for (int i = 0; i < count; ++i) {
        if (answered[i])
            continue;
        ++unanswered;
        /* One sent within the last interval may still be on its way. */
        if (end - sent[i] > interval && end - sent[i] > longest)
            longest = end - sent[i];
    }
    printf("pings %d unanswered %d longest %.0f\n", count, unanswered, longest);
    xcb_disconnect(c);
    return 0;
}
