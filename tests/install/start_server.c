/*
 * Loads the QIRO client library from the path given and asks it to start the
 * sample server, as the program's Start Server does; prints 1 when the library
 * says a server accepts connections, 0 otherwise. The library's account of where
 * it looked goes to standard error.
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

typedef void (*DebugEnable)(int32_t level);
typedef int32_t (*StartServer)(void);

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: start_server LIBRARY\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "start_server: %s\n", dlerror());
        return 1;
    }
    DebugEnable debugEnable = (DebugEnable)dlsym(library, "QIRODebugEnable");
    StartServer startServer = (StartServer)dlsym(library, "QIROStartServer");
    if (!debugEnable || !startServer) {
        fprintf(stderr, "start_server: %s is no QIRO client library\n", argv[1]);
        return 1;
    }
    debugEnable(1);
    printf("%d\n", startServer() != 0);
    return 0;
}
