/*
 * Passes the command-line arguments to the platform's application main and returns its exit
 * status.
 */
#include "platform/ui/ApplicationDelegate.h"

int main(int argc, char** argv)
{
    return platform::ApplicationMain(argc, argv);
}
