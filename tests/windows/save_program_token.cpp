// save_program_token: saves the token read from standard input where the program looks for it
// (its data folder under the user's application data), protected with DPAPI as the program
// itself saves it, so the program starts signed in.
#include "app_paths.h"
#include "token_store.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char* argv[]) {
    fix_data_paths(default_app_data_base());
    QCoreApplication app(argc, argv);
    const QString token = QTextStream(stdin).readLine().trimmed();
    if (token.isEmpty()) {
        std::fputs("save_program_token: no token on standard input\n", stderr);
        return 2;
    }
    try {
        save_token(token, TOKEN_FILE(), APP_DATA_DIR());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "save_program_token: %s\n", error.what());
        return 1;
    }
    return 0;
}
