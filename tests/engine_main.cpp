// The engine tests' main. Each way of running them (the kernel copy, the
// number of threads) is asked for on the command line as `--env NAME=VALUE`
// and put into the environment before any test starts, where the engine
// reads it once. The discovered tests cannot be given more than one
// environment variable through their properties: CTest's discovery keeps
// only the first of a list.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--env") != 0)
            continue;
        const std::string setting = i + 1 < argc ? argv[++i] : "";
        const std::size_t equals = setting.find('=');
        if (equals == 0 || equals == std::string::npos) {
            std::fprintf(stderr, "engine_tests: --env takes NAME=VALUE, not '%s'\n", setting.c_str());
            return 2;
        }
        setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        std::printf("engine_tests: %s\n", setting.c_str());
    }
    return RUN_ALL_TESTS();
}
