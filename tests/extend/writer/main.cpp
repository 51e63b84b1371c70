// Saves `count` records named `<prefix>-<n>` in the arrangement store of $XDG_CONFIG_HOME, then
// re-keys every other one, as the extend helper and the app do while both run.
#include <cstdlib>
#include <string>

#include "extend/DisplayArrangement.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string prefix = argv[1];
    const int count = std::atoi(argv[2]);
    auto store = tandril::DisplayArrangement::openStore();
    for (int i = 0; i < count; ++i)
        tandril::DisplayArrangement::save({"SCREEN", tandril::DisplayArrangement::Edge::right, i / 100.0},
                                          prefix + "-" + std::to_string(i), store.get());
    for (int i = 0; i < count; i += 2)
        tandril::DisplayArrangement::move(prefix + "-" + std::to_string(i), prefix + "-moved-" + std::to_string(i),
                                          store.get());
    return 0;
}
