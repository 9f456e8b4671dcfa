// Appends (or replaces) the resource block of an executable:
//   qm-resblock <executable> TYPE:NAME=FILE ...
// Used by the build right after linking, so that stripping never drops the block.
#include "platform/Files.h"
#include "platform/ResourceBlock.h"

#include <cstdio>
#include <optional>
#include <string>

// Exit code 2 means a bad command line, 1 a file that could not be read or a block that could not
// be written. All resources are loaded before writeToFile runs, so a bad argument leaves the
// executable untouched.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qm-resblock <executable> TYPE:NAME=FILE ...\n");
        return 2;
    }
    platform::ResourceBlock block;
    for (int i = 2; i < argc; ++i) {
        const std::string resource = argv[i];
        const size_t colon = resource.find(':');
        const size_t eq = resource.find('=');
        // For ICON:MAIN=a.ico, colon is 4 and eq is 9, giving type ICON and name MAIN. The last
        // test refuses an empty name and an '=' placed before the colon.
        if (colon == std::string::npos || colon == 0 || eq == std::string::npos ||
            eq <= colon + 1) {
            std::fprintf(stderr, "qm-resblock: malformed resource '%s'\n", resource.c_str());
            return 2;
        }
        const std::string path = resource.substr(eq + 1);
        std::string why;
        std::optional<std::string> data = platform::readFile(path, &why);
        if (!data) {
            std::fprintf(stderr, "qm-resblock: %s: %s\n", path.c_str(), why.c_str());
            return 1;
        }
        block.set(resource.substr(0, colon), resource.substr(colon + 1, eq - colon - 1),
                  std::move(*data));
    }
    std::string error;
    if (!block.writeToFile(argv[1], &error)) {
        std::fprintf(stderr, "qm-resblock: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
