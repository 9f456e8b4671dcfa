// Prints the running program's own RCDATA resource named by its argument, as the launcher
// reads its settings; exits 1 when it has no block or no such resource.
#include "platform/ResourceBlock.h"

#include <cstdio>

int main(int argc, char** argv) {
    const platform::ResourceBlock* block = platform::ResourceBlock::self();
    const auto data =
        block && argc == 2 ? block->find(platform::ResourceBlock::RcData, argv[1]) : std::nullopt;
    if (!data)
        return 1;
    std::fwrite(data->data(), 1, data->size(), stdout);
    return 0;
}
