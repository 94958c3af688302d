// wingraph32.exe of the stand-in host: the graph viewer the plug-in starts beside the host
// executable. It shows nothing; it appends its command line, as it received it, as one line
// to viewer-commands.txt in its current directory, which the test reads.
#include <windows.h>

#include <cstdio>

int main() {
    FILE* log = std::fopen("viewer-commands.txt", "ab");
    if (!log) return 1;
    std::fprintf(log, "%s\n", GetCommandLineA());
    std::fclose(log);
    return 0;
}
