#include <cstdio>

int main() {
    std::puts("tetrad: the game window is not built yet.");
    return 0;
}
