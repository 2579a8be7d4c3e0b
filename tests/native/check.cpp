/*
 * Keeps the pass and fail counts of one test program: record adds to them and prints failures
 * alone, and check_summary, called last, turns them into the exit status.
 */
#include "check.hpp"

#include <iostream>

namespace {

int passed = 0;
int failed = 0;

}  // namespace

void record(bool ok, const char* expr, const char* file, int line, const std::string& context) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::cout << file << ":" << line << ": CHECK failed: " << expr;
    if (!context.empty()) std::cout << " [" << context << "]";
    std::cout << "\n";
}

int check_summary() {
    std::cout << passed << " passed, " << failed << " failed" << std::endl;
    return failed == 0 ? 0 : 1;
}
