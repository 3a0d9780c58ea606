// The spirv-val program that the build runs over the project's shaders and the validator library that the tests and
// the pipeline cache link come from one SPIRV-Tools build, the one the validation layer was built with: the
// program's version line, which carries the build's time, is the library's.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.h>

TEST(SpirvTools, ValidatorProgramIsTheLinkedLibrary) {
    std::string first_line;
    if (FILE* pipe = popen(SPIRV_VAL_PROGRAM " --version", "r")) {
        for (int c; (c = std::fgetc(pipe)) != EOF && c != '\n';)
            first_line += static_cast<char>(c);
        pclose(pipe);
    }
    EXPECT_EQ(first_line, spvSoftwareVersionDetailsString()) << SPIRV_VAL_PROGRAM;
}
