/*
 * Calls one library operation in a process of its own and prints the result, so
 * a test can load the library from another folder (through LD_LIBRARY_PATH) and
 * see what it does when the calling program ends. Written in C, as the library's
 * interface is a C one.
 */
#include "qiro.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "start-server") == 0) {
        QIRODebugEnable(1);
        printf("%d\n", (int)QIROStartServer());
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "connect-and-exit") == 0) {
        /* Ends the program with the connection still standing and a send queued. */
        const int32_t connected = QIROConnect(argv[2], atoi(argv[3]));
        printf("%d\n", (int)connected);
        QIROSend("<Bye/>");
        return 0;
    }
    fprintf(stderr, "usage: qiro_call start-server | connect-and-exit HOST PORT\n");
    return 2;
}
