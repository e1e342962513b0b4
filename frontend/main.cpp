// vuqplay: the console player.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: vuqplay\n  plays the built-in song until a key is pressed\n");
        return 0;
    }
    std::printf("usage: vuqplay\n");
    return 0;
}
