#pragma once

// What the program sets on its application object before the main window is made: the
// "Fusion" style with its standard palette, Qt's own texts in Russian and the icon.
void prepare_application();

// What main returns, once the window is gone and its work is joined. A MinGW build ends the
// process here instead: its runtime hangs as the process ends after a worker thread has made a
// request (libstdc++'s DLL detach waits in winpthreads' pthread_key_delete for a lock that is
// never released), which would keep the program, and an updater waiting for it, alive.
int finish_process(int status);
