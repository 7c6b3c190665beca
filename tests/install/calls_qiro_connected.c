/*
 * Built by the staged-install test with nothing but what
 * `pkg-config --cflags --libs libqiro` gives for the staged tree: it includes
 * the installed header, links the installed library and prints what
 * QIROConnected answers with no connection (0).
 */
#include <qiro.h>
#include <stdio.h>

int main(void)
{
    printf("%d\n", (int)QIROConnected());
    return 0;
}
