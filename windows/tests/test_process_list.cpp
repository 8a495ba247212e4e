#include "check.h"
#include "test_support.h"
#include "win_process_list.h"

#include <algorithm>
#include <string>

namespace {

// Starts `image` detached (through the probe), sleeping for 20 s; returns its process id.
unsigned long start_sleeping(const std::wstring& image, const std::wstring& folder) {
    ChildProcess starter({beside_this_program(L"child_probe.exe"), L"start-detached", folder, image,
                          L"write-cwd", folder + L"\\never.txt", L"20000"});
    const std::string line = starter.read_line();
    CHECK(starter.wait() == 0);
    return std::stoul(line);
}

void end_process(unsigned long pid) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    CHECK(process != nullptr);
    if (!process)
        return;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

bool lists(const std::vector<unsigned long>& pids, unsigned long pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

std::wstring upper_with_slashes(std::wstring path) {
    for (wchar_t& c : path) {
        c = c == L'\\' ? L'/' : static_cast<wchar_t>(towupper(c));
    }
    return path;
}

} // namespace

int main() {
    const std::wstring folder = make_temp_folder(L"quillmar processes");
    const std::wstring image = folder + L"\\QuillmarManager.exe";
    CHECK(CopyFileW(beside_this_program(L"child_probe.exe").c_str(), image.c_str(), FALSE));

    check::run("every copy of an image is listed, and only those", [&] {
        const unsigned long first = start_sleeping(image, folder);
        const unsigned long second = start_sleeping(image, folder);
        // The same program from another path is another image.
        const unsigned long other = start_sleeping(beside_this_program(L"child_probe.exe"), folder);

        const std::vector<unsigned long> found = win32::processes_with_image(image);
        CHECK(found.size() == 2);
        CHECK(lists(found, first));
        CHECK(lists(found, second));
        CHECK(!lists(found, other));
        // Windows paths: any letter case, "/" for "\\".
        CHECK(win32::processes_with_image(upper_with_slashes(image)).size() == 2);

        end_process(first);
        const std::vector<unsigned long> left = win32::processes_with_image(image);
        CHECK(left.size() == 1 && lists(left, second));
        end_process(second);
        end_process(other);
        CHECK(win32::processes_with_image(image).empty());
    });
    check::run("an image nobody runs lists nothing",
               [&] { CHECK(win32::processes_with_image(folder + L"\\missing.exe").empty()); });
    return check::result();
}
