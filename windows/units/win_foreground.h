#pragma once

namespace win32 {

// Lets the process `process_id` bring its window to the foreground. Windows grants that only
// through the process that holds the foreground (the one the operator has just started);
// without it the other window merely flashes in the taskbar. Best effort: a refusal changes
// nothing but the flash.
void allow_set_foreground(unsigned long process_id);

} // namespace win32
