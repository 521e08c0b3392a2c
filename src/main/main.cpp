/*
 * Hands the process arguments to vorn::run and returns its exit status.
 */
#include "main/Run.h"

int main(int argc, char** argv)
{
    return vorn::run(argc, argv);
}
