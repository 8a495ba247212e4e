#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

// A small test runner for the Win32 units (QtTest is not built for MinGW here). Each case
// runs under a name; a failed check or an escaping exception is reported with it, and the
// program's exit status says whether anything failed.
namespace check {

inline int failures = 0;
inline std::string current_case;

inline void fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "FAIL [%s] %s:%d: %s\n", current_case.c_str(), file, line, what.c_str());
    ++failures;
}

inline void run(const std::string& name, const std::function<void()>& test) {
    current_case = name;
    const int before = failures;
    try {
        test();
    } catch (const std::exception& error) {
        fail(__FILE__, __LINE__, std::string("unexpected exception: ") + error.what());
    }
    std::printf("%s %s\n", failures == before ? "PASS" : "FAIL", name.c_str());
}

inline int result() {
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}

} // namespace check

#define CHECK(condition)                                                                           \
    ((condition) ? void() : check::fail(__FILE__, __LINE__, "CHECK(" #condition ")"))

// Compares two UTF-8 strings and shows both on failure.
#define CHECK_TEXT(actual, expected)                                                               \
    do {                                                                                           \
        const std::string check_actual = (actual);                                                 \
        const std::string check_expected = (expected);                                             \
        if (check_actual != check_expected)                                                        \
            check::fail(__FILE__, __LINE__,                                                        \
                        #actual "\n  actual:   " + check_actual +                                  \
                            "\n  expected: " + check_expected);                                    \
    } while (false)
