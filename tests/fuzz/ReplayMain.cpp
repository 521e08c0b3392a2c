// Runs a fuzz target over saved inputs without libFuzzer: every file named on
// the command line, and every file in every folder named there. A crash or a
// sanitizer report ends the program, failing the test that runs it.
#include "FuzzTarget.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        // Absolute: a target may change the working folder.
        const auto given = fs::absolute(argv[i]);
        if (fs::is_directory(given))
        {
            for (const auto& entry : fs::directory_iterator(given))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        }
        else
            inputs.push_back(given);
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty())
    {
        std::cerr << "no inputs\n";
        return 1;
    }
    for (const auto& input : inputs)
    {
        std::ifstream in(input, std::ios::binary);
        if (!in)
        {
            std::cerr << "cannot read " << input << "\n";
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::cout << "replayed " << inputs.size() << " inputs\n";
    return 0;
}
