// The window tests' entry. The window thread that zeltorgpu_init starts lives until the process ends, as it does in
// the program, so the tests end the process directly instead of returning from main into static destructors that
// the still-running window thread may use.
//
// Xlib converts window titles through the process's character locale, and in the C locale it drops a title that
// has characters outside Latin-1 (the text entry's title has an em dash), so the tests run in a UTF-8 one.
#include <gtest/gtest.h>

#include <clocale>

#include "platform/process.h"

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    platform::exit_process(status);
}
