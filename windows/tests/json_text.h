#pragma once

#include "win_error.h"

#include <cstdio>
#include <string>
#include <vector>

// A list of strings as a JSON array of UTF-8 strings: what the echo program prints and
// what the tests expect from it.
inline std::string json_array(const std::vector<std::wstring>& items) {
    std::string json = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        json += i == 0 ? "\"" : ", \"";
        for (const char c : win32::to_utf8(items[i])) {
            if (c == '"' || c == '\\') {
                json += '\\';
                json += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                json += escape;
            } else {
                json += c;
            }
        }
        json += '"';
    }
    return json + "]";
}
