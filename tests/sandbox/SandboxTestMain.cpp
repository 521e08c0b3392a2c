// The sandbox tests' program. A client starts "this same program" as its
// sandbox child; in these tests that is this binary, so when it is started
// with a sandbox request file it runs the program's own entry instead of the
// tests, exactly as the host binary would. The framework's message thread
// for the tests comes from the hosting tests' JuceEnvironment.cpp.
#include "SandboxChild.h"
#include "main/Run.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (vorn::test::startedAsSandbox(argc, argv))
        return vorn::run(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
