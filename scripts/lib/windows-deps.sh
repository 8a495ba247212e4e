# What scripts/build-windows-deps builds, and the cache folder it goes to. Sourced by the
# Windows scripts, so the package and the checks find the cache the build made.
# The folder is named after a hash of everything below that shapes its contents: change a
# version or an option and a new cache is built beside the old one.

windows_deps_root="${QUILLMAR_WINDOWS_DEPS_ROOT:-/var/cache/quillmar-windows-deps}"

# Debian's source packages (bookworm).
windows_deps_qt_source="qt6-base=6.4.2+dfsg-10"
windows_deps_curl_source="curl=7.88.1-10+deb12u15"
windows_deps_libzip_source="libzip=1.7.3-1"

# Only what the program links: Core, Gui, Widgets, Test, the qwindows platform plugin and the
# Windows style. Debian's tarball has no src/3rdparty/wintab, so no tablet events. The program
# shows no JPEG. Without Direct2D, Gui leaves the DirectWrite 3 font database out while Qt
# 6.4's qwindows plugin still asks for it when DirectWrite 3 is on, and fails to link: so it
# is off, and the plugin keeps the GDI font database, its default anyway.
windows_deps_qt_options=(
    -release -shared -opensource -confirm-license
    -nomake examples -nomake tests
    -no-icu -opengl no -no-dbus -no-feature-vulkan
    -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent
    -no-feature-xml -no-feature-tabletevent -no-feature-direct2d -no-feature-directwrite3
    -qt-zlib -qt-libpng -no-libjpeg -qt-freetype -no-fontconfig -qt-harfbuzz -qt-pcre
    -qt-doubleconversion
)
# libcurl over Schannel, Windows' own TLS: no other TLS library to ship or keep up to date.
windows_deps_curl_options=(
    -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON
    -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
)
# libzip over the mingw zlib of libz-mingw-w64-dev, with Windows' own crypto.
windows_deps_libzip_options=(
    -DBUILD_SHARED_LIBS=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF
    -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF
)

windows_deps_toolchain="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../cmake" && pwd)/mingw-w64-x86_64-shared.cmake"

# The compilers and the host Qt shape the result as much as the options do.
windows_deps_hash() {
    {
        printf '%s\n' "$windows_deps_qt_source" "$windows_deps_curl_source" "$windows_deps_libzip_source"
        printf '%s\n' "${windows_deps_qt_options[@]}" -- "${windows_deps_curl_options[@]}" -- \
            "${windows_deps_libzip_options[@]}"
        dpkg-query -W g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev \
            qt6-base-dev-tools 2>&1
    } | sha256sum | cut -c1-16
}

windows_deps_dir="$windows_deps_root/$(windows_deps_hash)"
# Written last, once every part is built and installed.
windows_deps_stamp=.complete
windows_deps_ready() { [ -f "$windows_deps_dir/$windows_deps_stamp" ]; }
