// Tarnovel: picks the best portrait photos out of a folder.
#include "app/startup.h"

int main(int argc, char** argv)
{
    return run_tarnovel(argc, argv);
}
