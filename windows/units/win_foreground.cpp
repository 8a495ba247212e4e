#include "win_foreground.h"

#include <windows.h>

namespace win32 {

void allow_set_foreground(unsigned long process_id) {
    AllowSetForegroundWindow(process_id);
}

} // namespace win32
