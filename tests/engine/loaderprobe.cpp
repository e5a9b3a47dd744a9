// Calls the engine through the loader after changing to the folder given: prints stop()'s answer.
#include "engineloader.h"

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || ::chdir(argv[1]) != 0)
        return 2;
    std::printf("stop: [%s]\n", EngineLoader::stop());
    return 0;
}
