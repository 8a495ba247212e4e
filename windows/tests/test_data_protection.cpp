#include "check.h"
#include "win_data_protection.h"
#include "win_error.h"

#include <algorithm>
#include <string>

// Wine's DPAPI is real encryption in a format of its own, but its key is not bound to a user
// secret, it refuses empty input, and it leaves some header bytes unchecked. So these
// tests hold to what Windows promises and Wine also does. Only Windows can show that a blob
// of one user (or machine) does not open for another, that empty data round-trips, and
// that every byte of the blob is authenticated.

using win32::Bytes;

namespace {

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Deterministic noise, so a failure can be replayed.
Bytes noise(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

void check_round_trip(const Bytes& data, const std::wstring& description) {
    const Bytes blob = win32::protect_data(data, description);
    CHECK(blob.size() > data.size());
    CHECK(!contains(blob, data));
    CHECK(win32::unprotect_data(blob) == data);
}

void check_refused(const Bytes& blob) {
    try {
        const Bytes opened = win32::unprotect_data(blob);
        check::fail(__FILE__, __LINE__,
                    "opened a damaged blob (" + std::to_string(opened.size()) + " bytes)");
    } catch (const win32::WindowsError& error) {
        const std::string text = error.what();
        CHECK(error.code() != 0);
        CHECK(text.rfind("[WinError " + std::to_string(error.code()) + "] ", 0) == 0);
        CHECK(text.size() > std::string("[WinError 13] ").size());
    }
}

} // namespace

int main() {
    const Bytes token = bytes_of("vk1.a." + std::string(80, 'T') + "_xyz");

    check::run("token round trip", [&] { check_round_trip(token, L""); });
    check::run("100 kB round trip", [] { check_round_trip(noise(100 * 1024, 7), L""); });
    check::run("description does not change the round trip",
               [&] { check_round_trip(token, L"Quillmar токен"); });
    check::run("two protections of the same data differ",
               [&] { CHECK(win32::protect_data(token) != win32::protect_data(token)); });

    const Bytes blob = win32::protect_data(token);
    check::run("flipped byte in the encrypted payload", [&] {
        Bytes damaged = blob;
        damaged[damaged.size() - 40] ^= 0x01;
        check_refused(damaged);
    });
    check::run("flipped last byte", [&] {
        Bytes damaged = blob;
        damaged.back() ^= 0x80;
        check_refused(damaged);
    });
    check::run("truncated blob", [&] {
        check_refused(Bytes(blob.begin(), blob.begin() + static_cast<long>(blob.size() / 2)));
    });
    check::run("random bytes", [] { check_refused(noise(200, 42)); });
    return check::result();
}
